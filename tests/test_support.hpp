// Shared test helpers: scripted random sources and GMP references.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ovrin/platform/bigint.hpp"
#include "ovrin/platform/random.hpp"

namespace ovrin::testing {

using Draw = std::vector<std::uint8_t>;

// One read of prime candidates: `head` followed by zeros, kPrimeReadBytes long.
inline Draw PrimeRead(std::initializer_list<std::uint8_t> head) {
  Draw read(bigrand::kPrimeReadBytes, 0);
  std::copy(head.begin(), head.end(), read.begin());
  return read;
}

// Serves the given byte strings, one per Fill call (each must match the request size), then
// fails: running out shows that a draw was made that the test did not expect.
class ScriptedSource final : public random::Source {
 public:
  explicit ScriptedSource(std::deque<std::vector<std::uint8_t>> draws) : draws_(std::move(draws)) {}
  Status Fill(std::span<std::uint8_t> out) override {
    if (draws_.empty() || draws_.front().size() != out.size()) {
      return Fail("scripted source: unexpected draw of " + std::to_string(out.size()) + " bytes");
    }
    std::copy(draws_.front().begin(), draws_.front().end(), out.begin());
    draws_.pop_front();
    return {};
  }
  [[nodiscard]] bool Exhausted() const { return draws_.empty(); }

 private:
  std::deque<std::vector<std::uint8_t>> draws_;
};

class FailingSource final : public random::Source {
 public:
  Status Fill(std::span<std::uint8_t>) override { return Fail("test source: no entropy"); }
};

// Installs a source for the lifetime of the object.
class ScopedSource {
 public:
  explicit ScopedSource(random::Source& source) : previous_(random::Replace(&source)) {}
  ~ScopedSource() { random::Replace(previous_); }
  ScopedSource(const ScopedSource&) = delete;
  ScopedSource& operator=(const ScopedSource&) = delete;

 private:
  random::Source* previous_;
};

// Decimal text of a GMP value, for readable comparisons.
inline std::string Dec(mpz_srcptr z) {
  std::string s(mpz_sizeinbase(z, 10) + 2, '\0');
  mpz_get_str(s.data(), 10, z);
  s.resize(std::char_traits<char>::length(s.data()));
  return s;
}

inline std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace ovrin::testing
