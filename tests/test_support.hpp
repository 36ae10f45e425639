// Shared test helpers: scripted random sources and GMP references.
#pragma once

#include <gmp.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <span>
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

// The Ed25519 group order l = 2^252 + 27742317777372353535851937790883648493, in decimal.
inline constexpr const char* kOrderDec =
    "7237005577332262213973186563042994240857116359379907606001950938285454250989";

// A GMP value below 2^256 as 32 little-endian bytes.
inline std::array<std::uint8_t, 32> LittleEndian32(mpz_srcptr z) {
  std::array<std::uint8_t, 32> out{};
  if (mpz_sizeinbase(z, 256) > out.size()) std::abort();  // would overrun the buffer
  std::size_t count = 0;
  mpz_export(out.data(), &count, -1, 1, 0, 0, z);
  return out;
}

// `bytes` read as one little-endian integer and reduced modulo l by GMP: the reference for the
// library's own chunked reduction.
inline std::array<std::uint8_t, 32> ReduceModOrder(std::span<const std::uint8_t> bytes) {
  // l is read once: a fuzz target calls this for every input.
  static const struct Order {
    mpz_t l;
    Order() { mpz_init_set_str(l, kOrderDec, 10); }
    ~Order() { mpz_clear(l); }
  } order;
  mpz_t v;
  mpz_init(v);
  if (!bytes.empty()) mpz_import(v, bytes.size(), -1, 1, 0, 0, bytes.data());
  mpz_mod(v, v, order.l);
  auto out = LittleEndian32(v);
  mpz_clear(v);
  return out;
}

}  // namespace ovrin::testing
