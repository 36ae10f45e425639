#include "ovrin/libovrin/libovrin.hpp"

#include <array>
#include <string>

#include "ovrin/platform/blake3.hpp"
#include "ovrin/platform/panic.hpp"
#include "platform/scrub.hpp"
#include "platform/secret_int.hpp"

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
  // NewOVRIN's primes are 3 and up; a record made by hand with a smaller modulus is refused
  // rather than computed with.
  if (p_ < BigInt(3)) Panic("prover: the modulus p must be at least 3");
  // k is drawn, compared with p and used at p's full width and never normalised: neither its
  // value nor its length shows in a branch, an address or the running time.
  auto k = bigrand::SecretBelow(p_);
  if (!k) Panic("failed to draw the prover's exponent: " + k.error().message);
  SecretInt power = PowModSec(g_, *k, p_);
  // r is the first proof value, returned to be published: from here on it is public.
  power.Declassify();
  BigInt r = power.ToBigInt();
  // P = g^(Hs*k) = r^Hs mod p for every modulus, so the 768-bit product is never formed. r is
  // public by now, and so is P, made from it; the exponentiation still takes the same time
  // whatever Hs, the hash of the secret text, is.
  BigInt P = r.PowModSec(Hs, p_);
  // k goes with this frame; what the calls that handled it left behind goes first.
  scrub::RegistersAndStack();
  return {std::move(r), std::move(P)};
}

}  // namespace ovrin
