// Looks for the private key and the prover's exponent in the dead stack that GenerateAddress
// leaves behind. The random source is scripted, so both are known: the key is the first draw
// and the exponent the last. After GenerateAddress returns, the stack below this program's frame
// is copied out without a single call (a call would overwrite the top of it) and searched for
// every 8 consecutive bytes of either value, in both byte orders.
//
// Prints one line, "scanned S touched T found F", then a line for each find. T is the depth of
// stack anything wrote to during the run (the region is painted first), so T < S shows that the
// scan covered it all. With the argument "plant", a copy of the key is left in a dead frame on
// purpose after GenerateAddress returns: the scan must find it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "ovrin/common/address.hpp"
#include "ovrin/platform/random.hpp"

namespace {

constexpr std::size_t kScanBytes = std::size_t{256} * 1024;
constexpr std::size_t kPaintBytes = kScanBytes + std::size_t{16} * 1024;
constexpr std::uint8_t kPaint = 0xa5;

// The key is drawn first and accepted at once (its top byte makes it below l, and it is not
// zero); every later draw, prime candidates and the exponent alike, continues the same stream.
// The last draw is k. Bytes are written one at a time and never copied, as the kernel writes
// them: a source that passed them through vector registers would leave copies of its own.
class KnownSource final : public ovrin::random::Source {
 public:
  ovrin::Status Fill(std::span<std::uint8_t> out) override {
    lastStart_ = state_;
    lastSize_ = out.size();
    volatile std::uint8_t* bytes = out.data();
    for (std::size_t i = 0; i < out.size(); ++i) bytes[i] = Next(state_);
    if (draws_++ == 0) {
      if (out.size() != 32) return ovrin::Fail("unexpected size of the key draw");
      bytes[31] = bytes[31] & 0x0f;
    }
    return {};
  }

  // The stream again from its start, or from the start of the last draw.
  [[nodiscard]] std::vector<std::uint8_t> Key() const {
    std::vector<std::uint8_t> key = Replay(kSeed, 32);
    key[31] &= 0x0f;
    return key;
  }
  [[nodiscard]] std::vector<std::uint8_t> Last() const { return Replay(lastStart_, lastSize_); }
  [[nodiscard]] unsigned Draws() const { return draws_; }

 private:
  static constexpr std::uint64_t kSeed = 0x0123456789abcdefu;

  static std::uint8_t Next(std::uint64_t& state) {  // splitmix64, one byte of each output
    std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return static_cast<std::uint8_t>(z ^ (z >> 31));
  }
  static std::vector<std::uint8_t> Replay(std::uint64_t state, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) b = Next(state);
    return out;
  }

  std::uint64_t state_ = kSeed;
  std::uint64_t lastStart_ = 0;
  std::size_t lastSize_ = 0;
  unsigned draws_ = 0;
};

// Kept off the stack, so that the only copies there are the library's.
KnownSource* source = nullptr;
ovrin::Result<ovrin::AddressInfo>* result = nullptr;
std::uint8_t* copy = nullptr;
const std::vector<std::uint8_t>* planted = nullptr;

// The stores must happen although nothing reads them back here.
void Keep(const void* data) { asm volatile("" : : "r"(data) : "memory"); }

[[gnu::noinline]] void Paint() {
  std::uint8_t region[kPaintBytes];
  std::memset(region, kPaint, sizeof region);
  Keep(region);
}

[[gnu::noinline]] void Run() { *result = ovrin::GenerateAddress(37.8199, -122.4783, 256); }

// A dead frame with the key in it, for the scan to find.
[[gnu::noinline]] void Plant() {
  std::uint8_t spill[64] = {};
  std::memcpy(spill + 16, planted->data(), planted->size());
  Keep(spill);
}

// The stack from the caller's stack pointer down, byte by byte with no call in between. This
// function is a leaf: only its return address and saved frame pointer lie in the region.
[[gnu::noinline]] __attribute__((no_sanitize_address)) void CopyDeadStack() {
  const auto* frame = static_cast<const volatile std::uint8_t*>(__builtin_frame_address(0));
  const volatile std::uint8_t* top = frame + 2 * sizeof(void*) - 1;  // the caller's last byte
  for (std::size_t i = 0; i < kScanBytes; ++i) copy[i] = top[-static_cast<std::ptrdiff_t>(i)];
}

}  // namespace

int main(int argc, char** argv) {
  const bool plant = argc > 1 && std::strcmp(argv[1], "plant") == 0;
#if defined(__SANITIZE_ADDRESS__)
  if (__asan_get_current_fake_stack() != nullptr) {
    std::puts("skip: AddressSanitizer keeps the frames on fake stacks of its own");
    return 0;
  }
#endif
#if defined(__SANITIZE_THREAD__)
  // Its runtime copies memory with routines of its own and keeps shadow state beside the stack,
  // so a planted copy is not found whole: the search proves nothing here.
  std::puts("skip: ThreadSanitizer copies memory and lays out frames in its own way");
  return 0;
#endif
  if (const char* preload = std::getenv("LD_PRELOAD");
      preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) {
    std::puts("skip: under Valgrind the program runs on a synthetic CPU with its own stack use");
    return 0;
  }

  source = new KnownSource;
  result = new ovrin::Result<ovrin::AddressInfo>(ovrin::Fail("not run"));
  copy = new std::uint8_t[kScanBytes];
  ovrin::random::Replace(source);

  Paint();
  Run();
  if (plant) {
    // Made only now: its making leaves copies in registers, which must not reach the run.
    planted = new std::vector<std::uint8_t>(source->Key());
    Plant();
  }
  CopyDeadStack();

  if (!result->has_value()) {
    std::printf("error: %s\n", result->error().message.c_str());
    return 1;
  }
  const std::vector<std::uint8_t> key = source->Key();
  const std::vector<std::uint8_t> k = source->Last();
  if (source->Draws() < 3 || k.size() < 8) {
    std::puts("error: too few draws for a key, a prime and an exponent");
    return 1;
  }

  // Every 8-byte window of each value, in both byte orders.
  std::unordered_map<std::uint64_t, std::string> windows;
  auto add = [&](const std::vector<std::uint8_t>& value, const char* name) {
    for (int order = 0; order < 2; ++order) {
      std::vector<std::uint8_t> bytes = value;
      if (order == 1) std::reverse(bytes.begin(), bytes.end());
      for (std::size_t i = 0; i + 8 <= bytes.size(); ++i) {
        std::uint64_t w;
        std::memcpy(&w, bytes.data() + i, 8);
        windows.emplace(w, std::string(name) + (order == 0 ? " as drawn" : " reversed") +
                               " from byte " + std::to_string(i));
      }
    }
  };
  add(key, "key");
  add(k, "k");

  std::size_t touched = 0;
  for (std::size_t i = 0; i < kScanBytes; ++i) {
    if (copy[i] != kPaint) touched = i + 1;
  }
  std::vector<std::string> finds;
  for (std::size_t i = 0; i + 8 <= kScanBytes; ++i) {
    // Eight bytes run downwards from depth i: copy[i] is the highest address.
    std::uint8_t ascending[8];
    for (int j = 0; j < 8; ++j) ascending[j] = copy[i + 7 - j];
    std::uint64_t w;
    std::memcpy(&w, ascending, 8);
    if (auto it = windows.find(w); it != windows.end()) {
      finds.push_back(it->second + " at depth " + std::to_string(i + 7));
    }
  }
  std::printf("scanned %zu touched %zu found %zu\n", kScanBytes, touched, finds.size());
  for (const auto& f : finds) std::printf("%s\n", f.c_str());
  ovrin::random::Replace(nullptr);
  return 0;
}
