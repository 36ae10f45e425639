#include "ovrin/libovrin/libovrin.hpp"

#include <array>
#include <string>

#include "ovrin/platform/blake3.hpp"
#include "ovrin/platform/panic.hpp"

namespace ovrin {

Result<BigInt> GenerateLargePrime(std::int64_t bit) { return bigrand::Prime(bit); }

OVRIN NewOVRIN(std::string_view secretBaggage, std::int64_t bits) {
  auto first = GenerateLargePrime(bits);
  if (!first) Panic("Failed to generate a large prime: " + first.error().message);
  OVRIN record(std::move(*first), BigInt(GENERATOR), BigInt());
  if (!record.ValidateParameters(BigInt(224))) {
    // The size was accepted once, so only the random source can fail here; without a prime
    // there is nothing sound to compute with.
    auto second = GenerateLargePrime(bits);
    if (!second) Panic("Failed to generate a replacement large prime: " + second.error().message);
    record = OVRIN(std::move(*second), BigInt(GENERATOR), BigInt());
  }
  std::array<std::uint8_t, 64> hash;
  blake3::Hash({reinterpret_cast<const std::uint8_t*>(secretBaggage.data()), secretBaggage.size()},
               hash);
  record.Hs = BigInt::FromBytesBE(hash);
  return record;
}

std::pair<BigInt, BigInt> OVRIN::Prover() const {
  auto k = bigrand::Below(p_);
  if (!k) Panic("failed to draw the prover's exponent: " + k.error().message);
  // P = g^(Hs*k) = (g^k)^Hs mod p for every modulus, so the 768-bit product is never formed.
  // Both exponents derive from secrets, hence the exponent-independent timing.
  BigInt r = g_.PowModSec(*k, p_);
  BigInt P = r.PowModSec(Hs, p_);
  return {std::move(r), std::move(P)};
}

}  // namespace ovrin
