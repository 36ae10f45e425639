// ristretto255 on edwards25519 coordinates (RFC 9496), over the field of ed25519_vartime, and the
// point forms and steps that multi-scalar multiplication is built from. Decoding and equality
// read public values and take variable time; encoding, selection and the cached-point steps run
// in time independent of the values, so that a prover's sums may use them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/ed25519_vartime.hpp"

namespace ovrin::ristretto255::coords {

namespace vt = ed25519::vartime;
using vt::Extended;
using vt::Fe;

// The canonical value below p as 32 little-endian bytes, in constant time.
[[nodiscard]] std::array<std::uint8_t, 32> CanonicalBytes(const Fe& f);
// f * f, faster than Mul(f, f); same limb bounds.
[[nodiscard]] inline Fe Sq(const Fe& f) {
  using U128 = unsigned __int128;
  const std::uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const std::uint64_t f0d = 2 * f0, f1d = 2 * f1, f2d = 2 * f2, f3x = 19 * f3, f4x = 19 * f4;
  const std::uint64_t f4xd = 2 * f4x;
  U128 r0 = U128{f0} * f0 + U128{f1d} * f4x + U128{f2d} * f3x;
  U128 r1 = U128{f0d} * f1 + U128{f2d} * f4x + U128{f3} * f3x;
  U128 r2 = U128{f0d} * f2 + U128{f1} * f1 + U128{f3} * f4xd;
  U128 r3 = U128{f0d} * f3 + U128{f1d} * f2 + U128{f4} * f4x;
  U128 r4 = U128{f0d} * f4 + U128{f1d} * f3 + U128{f2} * f2;
  r1 += r0 >> 51;
  r2 += r1 >> 51;
  r3 += r2 >> 51;
  r4 += r3 >> 51;
  const U128 low = (r0 & vt::kLimbMask) + (r4 >> 51) * 19;
  Fe h{{static_cast<std::uint64_t>(low) & vt::kLimbMask,
        static_cast<std::uint64_t>(r1) & vt::kLimbMask,
        static_cast<std::uint64_t>(r2) & vt::kLimbMask,
        static_cast<std::uint64_t>(r3) & vt::kLimbMask,
        static_cast<std::uint64_t>(r4) & vt::kLimbMask}};
  h.v[1] += static_cast<std::uint64_t>(low >> 51);
  return h;
}

// A point made ready to be added many times: (Y + X, Y - X, 2Z, 2dT). The steps below take
// points whose coordinates come from Mul (limbs below 2^52) and give such points.
struct Cached {
  Fe yPlusX, yMinusX, z2, t2d;
};

[[nodiscard]] Cached ToCached(const Extended& p);
[[nodiscard]] Cached CachedIdentity();
[[nodiscard]] Extended AddCached(const Extended& p, const Cached& q, bool withT = true);
[[nodiscard]] Extended SubCached(const Extended& p, const Cached& q, bool withT = true);
[[nodiscard]] Extended AddNiels(const Extended& p, const vt::Niels& q, bool withT = true);
[[nodiscard]] Extended SubNiels(const Extended& p, const vt::Niels& q, bool withT = true);
// Without T when `withT` is false: for a result that is only doubled next.
// 2p.
[[nodiscard]] Extended Double(const Extended& p, bool withT = true);
// `mask` all ones picks `yes`, zero keeps `out`; -q when `negate` is all ones. Constant time.
void Select(std::uint64_t mask, const Cached& yes, Cached& out);
[[nodiscard]] Cached NegateIf(std::uint64_t negate, const Cached& q);

// Strict decoding: s canonical (below p), s even, bit 255 clear, and a point of the group.
[[nodiscard]] std::optional<Extended> Decode(std::span<const std::uint8_t, 32> encoding);
// The canonical encoding, in constant time.
[[nodiscard]] std::array<std::uint8_t, 32> Encode(const Extended& p);
// The encodings of 2 p for every p, with one inversion for all of them in place of a square
// root each: a verifier that needs the encodings of many points computes their halves instead.
void EncodeDoubled(std::span<const Extended> points, std::span<std::array<std::uint8_t, 32>> out);
// Ristretto equality: the same group element, whichever coset representative each holds.
[[nodiscard]] bool Equal(const Extended& a, const Extended& b);
[[nodiscard]] bool IsIdentity(const Extended& p);
[[nodiscard]] Extended Negate(const Extended& p);
// The generator: edwards25519's base point.
[[nodiscard]] const Extended& Base();

}  // namespace ovrin::ristretto255::coords
