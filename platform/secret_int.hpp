// Secret integers at a fixed width, for the prover's exponent and what is computed from it
// before it is published. A BigInt is normalised, and so shows its length to anything that looks
// at its size; these never are, so neither the value nor its length reaches a branch, a memory
// address or the running time.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <span>
#include <vector>

#include "ovrin/error.hpp"
#include "ovrin/platform/bigint.hpp"

namespace ovrin {

// A non-negative integer below 2^Bits(), held in exactly ceil(Bits()/64) limbs, least
// significant first. The limbs are allocated once and wiped when dropped.
class SecretInt {
 public:
  explicit SecretInt(std::uint64_t bits);  // zero, at least one limb
  SecretInt(SecretInt&& other) noexcept = default;
  SecretInt(const SecretInt&) = delete;
  SecretInt& operator=(const SecretInt&) = delete;
  SecretInt& operator=(SecretInt&&) = delete;
  ~SecretInt();

  // The same value at `bits` wide, which must hold it; the copy runs over its limbs.
  static SecretInt From(const BigInt& value, std::uint64_t bits);

  [[nodiscard]] std::uint64_t Bits() const { return bits_; }
  [[nodiscard]] std::span<mp_limb_t> Limbs() { return limbs_; }
  [[nodiscard]] std::span<const mp_limb_t> Limbs() const { return limbs_; }

  // From here on the value is public, for the constant-time check (platform/ct.hpp).
  void Declassify() const;
  // The value as a BigInt. Normalising it shows its length, so this is for a value that has
  // become public, or for a caller that asked for a BigInt.
  [[nodiscard]] BigInt ToBigInt() const;

 private:
  std::uint64_t bits_;
  std::vector<mp_limb_t> limbs_;
};

// base^exp mod m over all exp.Bits() bits of the exponent, for m >= 1; the result is m's width.
// For an odd m this is GMP's side-channel silent mpn_sec_powm, whose time depends on the widths
// alone; an even modulus, which no prover's prime is, takes GMP's ordinary exponentiation.
[[nodiscard]] SecretInt PowModSec(const BigInt& base, const SecretInt& exp, const BigInt& m);

namespace bigrand {

// Uniform over [0, bound), bound > 0: the same draws and the same value as Below, with each
// candidate read and compared with the bound in constant time. Only each comparison's verdict is
// made public.
[[nodiscard]] Result<SecretInt> SecretBelow(const BigInt& bound);

}  // namespace bigrand

}  // namespace ovrin
