// Streaming BLAKE3 in any splits gives the one-shot output, whose first 32 of 64 bytes are the
// default hash; a Finalize in mid-stream gives the hash of the input so far and changes nothing
// after it.
//
// Input layout (see README.md):
//   byte 0        n = byte % 32, the number of split lengths that follow the header
//   byte 1        finalize in mid-stream before update byte % (n + 2), counting from 0
//   byte 2        how many output bytes that mid-stream Finalize writes (0 .. 255)
//   2n bytes      the split lengths, 16-bit little-endian, each cut to the data left
//   the rest      the data; what the splits leave goes in one last update, which may be empty
// Inputs too short for their header are ignored.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.hpp"
#include "ovrin/platform/blake3.hpp"

namespace {

constexpr std::size_t kHeader = 3;
constexpr std::size_t kMaxSplits = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ovrin::fuzz::Require;
  namespace b3 = ovrin::blake3;
  const std::span<const std::uint8_t> input(data, size);
  if (input.size() < kHeader) return 0;
  const std::size_t splits = input[0] % kMaxSplits;
  const std::size_t finalizeBefore = input[1] % (splits + 2);
  const std::size_t midLength = input[2];
  if (input.size() < kHeader + 2 * splits) return 0;
  const auto lengths = input.subspan(kHeader, 2 * splits);
  const auto message = input.subspan(kHeader + 2 * splits);

  // The updates: the split lengths, then the remainder.
  std::vector<std::span<const std::uint8_t>> updates;
  std::size_t offset = 0;
  for (std::size_t k = 0; k < splits; ++k) {
    const std::size_t wanted = lengths[2 * k] | (std::size_t{lengths[2 * k + 1]} << 8);
    const std::size_t length = std::min(wanted, message.size() - offset);
    updates.push_back(message.subspan(offset, length));
    offset += length;
  }
  updates.push_back(message.subspan(offset));

  b3::Hasher hasher;
  offset = 0;
  for (std::size_t k = 0; k <= updates.size(); ++k) {
    if (k == finalizeBefore) {
      // The mid-stream output, checked against a longer one-shot output of the same prefix.
      std::array<std::uint8_t, 256> streamed{};
      std::array<std::uint8_t, 256> oneShot{};
      const auto mid = std::span(streamed).first(midLength);
      hasher.Finalize(mid);
      b3::Hash(message.first(offset), oneShot);
      Require(std::ranges::equal(mid, std::span(oneShot).first(midLength)),
              "mid-stream Finalize differs from the hash of the prefix", input);
    }
    if (k == updates.size()) break;
    hasher.Update(updates[k]);
    offset += updates[k].size();
  }

  std::array<std::uint8_t, 64> streamed{};
  std::array<std::uint8_t, 64> oneShot{};
  std::array<std::uint8_t, b3::kOutLen> standard{};
  hasher.Finalize(streamed);
  b3::Hash(message, oneShot);
  b3::Hash(message, standard);
  Require(streamed == oneShot, "streamed output differs from the one-shot output", input);
  Require(std::ranges::equal(std::span(oneShot).first(b3::kOutLen), standard),
          "first 32 of 64 output bytes differ from the 32-byte hash", input);
  return 0;
}
