// What the constant-time checks share: a random source that serves a script of draws and marks
// the secret ones undefined for memcheck, a way to ask memcheck how bytes stand without reporting
// anything, and the checks' requirements. Each check is a program of its own under tests/ct/,
// run by tests/ct/run.sh.
#pragma once

#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ovrin/platform/random.hpp"

namespace ovrin::ct_check {

inline int failures = 0;

// A requirement of the check: a failed one is counted and named, and fails the run.
inline void Require(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("ct: FAILED: %s\n", what.c_str());
    ++failures;
  }
}

// How bytes stand for memcheck, asked without reporting anything: kSecret when every byte has
// undefined bits (a masked top byte keeps some), kPublic when none has.
enum class Shadow { kPublic, kSecret, kMixed, kUnknown };

inline Shadow ShadowOf(const void* data, std::size_t size) {
  std::vector<unsigned char> vbits(size);
  if (VALGRIND_GET_VBITS(data, vbits.data(), size) != 1) return Shadow::kUnknown;
  const auto secret = static_cast<std::size_t>(
      std::count_if(vbits.begin(), vbits.end(), [](unsigned char v) { return v != 0; }));
  if (secret == 0) return Shadow::kPublic;
  return secret == size ? Shadow::kSecret : Shadow::kMixed;
}

// One draw that the run must make, in order, and what it is served.
struct Draw {
  bool secret;  // marked undefined once served
  // A secret draw asks for exactly this many bytes; a prime draw reads a whole number of
  // candidates of this size, of which the first is `fixed` and the rest are zeros.
  std::size_t size;
  std::vector<std::uint8_t> fixed;      // empty: the operating system's random bytes
  std::optional<std::size_t> zeroed{};  // a byte of the random ones cleared
};

// A candidate above every bound: all bits set. The draw must turn it down and draw again.
inline Draw Rejected(std::size_t size) {
  return {true, size, std::vector<std::uint8_t>(size, 0xff)};
}

// Random bytes with their most significant byte, at `top`, cleared: below the bound, so taken.
inline Draw Taken(std::size_t size, std::size_t top) { return {true, size, {}, top}; }

// A public prime candidate, big-endian, that the prime draw takes at once.
inline Draw PrimeCandidate(std::vector<std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  return {false, size, std::move(bytes)};
}

// Serves the script, one draw a call, and marks every secret draw's bytes undefined. A call that
// the script does not expect is a failed requirement, and fails the draw.
class ScriptedSource final : public random::Source {
 public:
  void Script(std::vector<Draw> draws) {
    draws_ = std::move(draws);
    next_ = 0;
  }
  // Whether the run made exactly the script's draws.
  [[nodiscard]] bool Done() const { return next_ == draws_.size(); }

  Status Fill(std::span<std::uint8_t> out) override {
    const std::size_t index = next_++;
    if (index >= draws_.size()) return Unexpected(index, out.size(), "past the end of the script");
    const Draw& draw = draws_[index];
    const bool fits = draw.secret ? out.size() == draw.size
                                  : out.size() >= draw.size && out.size() % draw.size == 0;
    if (!fits) return Unexpected(index, out.size(), "not the size the script has");
    if (draw.fixed.empty()) {
      if (auto filled = random::System().Fill(out); !filled) return filled;
      if (draw.zeroed) out[*draw.zeroed] = 0;
    } else {
      std::fill(std::copy(draw.fixed.begin(), draw.fixed.end(), out.begin()), out.end(), 0);
    }
    if (draw.secret) (void)VALGRIND_MAKE_MEM_UNDEFINED(out.data(), out.size());
    return {};
  }

 private:
  static Status Unexpected(std::size_t index, std::size_t size, const std::string& why) {
    const std::string what =
        "draw " + std::to_string(index) + " of " + std::to_string(size) + " bytes: " + why;
    Require(false, what);
    return Fail("ct script: " + what);
  }

  std::vector<Draw> draws_;
  std::size_t next_ = 0;
};

}  // namespace ovrin::ct_check
