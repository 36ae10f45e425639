// The second generator and the Fiat-Shamir challenge. Every field of the transcript has a fixed
// size except the context, which carries its length, and the number of bits follows from the
// box, which comes before them: so no two statements share a transcript.
#include <string_view>
#include <vector>

#include "boxproof/internal.hpp"

namespace ovrin::boxproof::detail {
namespace {

constexpr std::string_view kTranscriptLabel = "location-box-proof/v1/transcript";
constexpr std::string_view kGeneratorLabel = "location-box-proof/v1/generator-H";
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kKindBox = 1;

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};  // NOLINT
}

// Two's complement, little-endian; only valid boxes and contexts of at most 1024 bytes reach it.
std::array<std::uint8_t, 4> Le32(std::int64_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

const ristretto255::Point& GeneratorH() {
  static const ristretto255::Point h =
      ristretto255::Group{}.FromHash(ristretto255::Sha512(AsBytes(kGeneratorLabel)));
  return h;
}

ristretto255::Scalar Challenge(std::span<const std::uint8_t> context, const Bytes32& publicKey,
                               const Box& box, const Bytes32& latCommitment,
                               const Bytes32& lonCommitment,
                               std::span<const Bytes32> bitCommitments, const Bytes32& keyMessage,
                               std::span<const BitMessages> bitMessages) {
  std::vector<Bytes32> firstMessages;
  firstMessages.reserve(2 * bitMessages.size());
  for (const BitMessages& m : bitMessages) {
    firstMessages.push_back(m.r0.Bytes());
    firstMessages.push_back(m.r1.Bytes());
  }
  return Challenge(context, publicKey, box, latCommitment, lonCommitment, bitCommitments,
                   keyMessage, firstMessages);
}

ristretto255::Scalar Challenge(std::span<const std::uint8_t> context, const Bytes32& publicKey,
                               const Box& box, const Bytes32& latCommitment,
                               const Bytes32& lonCommitment,
                               std::span<const Bytes32> bitCommitments, const Bytes32& keyMessage,
                               std::span<const Bytes32> firstMessages) {
  ristretto255::Sha512State t;
  t.Update(AsBytes(kTranscriptLabel));
  const std::array<std::uint8_t, 2> versionKind = {kVersion, kKindBox};
  t.Update(versionKind);
  t.Update(Le32(static_cast<std::int64_t>(context.size())));
  t.Update(context);
  t.Update(publicKey);
  for (std::int64_t edge : {box.latMin, box.latMax, box.lonMin, box.lonMax}) t.Update(Le32(edge));
  t.Update(latCommitment);
  t.Update(lonCommitment);
  for (const Bytes32& a : bitCommitments) t.Update(a);
  t.Update(keyMessage);
  for (const Bytes32& m : firstMessages) t.Update(m);
  const ristretto255::Wide digest = t.Final();
  return ristretto255::Group{}.Reduce(digest);
}

}  // namespace ovrin::boxproof::detail
