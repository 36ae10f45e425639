// Non-negative arbitrary-precision integers over GMP, and the random facility that draws them.
#pragma once

#include <gmp.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ovrin/error.hpp"

namespace ovrin {

// Owns one mpz_t. The limbs are wiped before they are freed, so a BigInt may hold a secret;
// a secret should be given its final size up front (Reserve) so that GMP never reallocates it.
class BigInt {
 public:
  BigInt();
  BigInt(std::uint64_t value);  // NOLINT(google-explicit-constructor): integers convert naturally
  BigInt(const BigInt& other);
  BigInt(BigInt&& other) noexcept;
  BigInt& operator=(const BigInt& other);
  BigInt& operator=(BigInt&& other) noexcept;
  ~BigInt();

  static BigInt FromBytesBE(std::span<const std::uint8_t> bytes);
  // Parses lower- or upper-case hexadecimal without prefix; for tests and constants.
  static BigInt FromHex(const char* hex);
  // An empty value whose limbs are allocated for `bits` bits.
  static BigInt Reserve(std::uint64_t bits);

  // Lower-case hexadecimal, no prefix, no leading zeros ("0" for zero).
  [[nodiscard]] std::string Hex() const;
  [[nodiscard]] std::uint64_t BitLength() const;  // 0 for zero
  [[nodiscard]] bool IsZero() const;
  [[nodiscard]] bool TestBit(std::uint64_t bit) const;

  // Primality test of strength 20: Baillie-PSW, then 20 Miller-Rabin rounds with random bases.
  [[nodiscard]] bool IsProbablePrime20() const;

  // this^exp mod m, for m >= 1; exp = 0 gives 1 mod m. Sec: for secret exponents (no
  // exponent-dependent timing), requires m odd.
  [[nodiscard]] BigInt PowMod(const BigInt& exp, const BigInt& m) const;
  [[nodiscard]] BigInt PowModSec(const BigInt& exp, const BigInt& m) const;

  friend BigInt operator*(const BigInt& a, const BigInt& b);
  friend bool operator==(const BigInt& a, const BigInt& b);
  friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b);
  // The comparison as -1, 0 or +1.
  [[nodiscard]] int Cmp(const BigInt& other) const;

  [[nodiscard]] mpz_srcptr get() const { return z_; }
  mpz_ptr get() { return z_; }

 private:
  mpz_t z_;
};

namespace bigrand {

// The name that heads the random facility's own error messages.
inline constexpr const char* kName = "bigrand";

// Bytes read from the random source at once for prime candidates (at least one candidate's).
inline constexpr std::size_t kPrimeReadBytes = 1024;

// A random prime of exactly `bits` bits with its two top bits and its lowest bit set: fresh
// candidates from ceil(bits/8) random bytes each, until one passes IsProbablePrime20.
[[nodiscard]] Result<BigInt> Prime(std::int64_t bits);

// Uniform over [0, bound), bound > 0. The value is built without reallocation, so it may be a
// secret: no unwiped copy of it is left behind.
[[nodiscard]] Result<BigInt> Below(const BigInt& bound);

}  // namespace bigrand

}  // namespace ovrin
