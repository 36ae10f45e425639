// Version 2's generators, statement and challenge chain, shared by the prover and the verifier.
#include <sodium.h>

#include <cstring>
#include <memory>
#include <ranges>
#include <vector>

#include "boxproof/internal.hpp"
#include "boxproof/v2_internal.hpp"
#include "platform/ed25519_vartime.hpp"

namespace ovrin::boxproof::v2 {
namespace detail {
namespace {

namespace fe = ed25519::vartime;

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};  // NOLINT
}

std::array<std::uint8_t, 4> Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

Element Derived(std::string_view label, std::uint32_t index) {
  ristretto255::Sha512State hash;
  Absorb(hash, label);
  hash.Update(Le32(index));
  const ristretto255::Point p = ristretto255::Group{}.FromHash(hash.Final());
  // The map's output is a canonical encoding, so it decodes.
  return ristretto255::msm::Decode(p.Bytes()).value_or(Element{});
}

struct Parameters {
  Bases bases;
  std::unique_ptr<ristretto255::msm::Precomputed> tables;
  Digest digest{};

  Parameters() {
    for (std::uint32_t i = 0; i < kN; ++i) {
      bases.G[i] = Derived("location-box-proof/v2/generator/G", i);
      bases.H[i] = Derived("location-box-proof/v2/generator/H", i);
      bases.encodedG[i] = bases.G[i].Encode();
      bases.encodedH[i] = bases.H[i].Encode();
    }
    for (std::size_t i = 0; i < kN; ++i) {
      bases.GH[i] = ristretto255::msm::Add(bases.G[i], bases.H[i]);
      bases.sumH = ristretto255::msm::Add(bases.sumH, bases.H[i]);
    }
    bases.encodedG0 = boxproof::detail::GeneratorH().Bytes();
    bases.g = ristretto255::msm::Decode(bases.encodedG0).value_or(Element{});
    bases.h = ristretto255::msm::Base();
    std::vector<Element> fixed;
    fixed.reserve(kFixedBases);
    fixed.insert(fixed.end(), bases.G.begin(), bases.G.end());
    fixed.insert(fixed.end(), bases.H.begin(), bases.H.end());
    fixed.push_back(bases.g);
    fixed.push_back(bases.h);
    tables = std::make_unique<ristretto255::msm::Precomputed>(fixed);

    ristretto255::Sha512State hash;
    Absorb(hash, "location-box-proof/v2/parameters");
    hash.Update(Le32(kN));
    hash.Update(Le32(kSide));
    for (const Element& e : fixed | std::views::drop(2 * kN)) hash.Update(e.Encode());
    for (const Element& e : bases.G) hash.Update(e.Encode());
    for (const Element& e : bases.H) hash.Update(e.Encode());
    digest = hash.Final();
  }
};

const Parameters& GetParameters() {
  static const Parameters parameters;
  return parameters;
}

fe::Fe Constant(const std::array<std::uint8_t, 32>& bytes) { return fe::FromBytes(bytes); }

// sqrt(-1) and 1/sqrt(a - d) for a = -1, the constants of the ristretto255 encoding.
const fe::Fe& SqrtM1() {
  static const fe::Fe c =
      Constant({0xb0, 0xa0, 0x0e, 0x4a, 0x27, 0x1b, 0xee, 0xc4, 0x78, 0xe4, 0x2f,
                0xad, 0x06, 0x18, 0x43, 0x2f, 0xa7, 0xd7, 0xfb, 0x3d, 0x99, 0x00,
                0x4d, 0x2b, 0x0b, 0xdf, 0xc1, 0x4f, 0x80, 0x24, 0x83, 0x2b});
  return c;
}
const fe::Fe& InvSqrtAMinusD() {
  static const fe::Fe c =
      Constant({0xea, 0x40, 0x5d, 0x80, 0xaa, 0xfd, 0xc8, 0x99, 0xbe, 0x72, 0x41,
                0x5a, 0x17, 0x16, 0x2f, 0x9d, 0x40, 0xd8, 0x01, 0xfe, 0x91, 0x7b,
                0xc2, 0x16, 0xa2, 0xfc, 0xaf, 0xcf, 0x05, 0x89, 0x6c, 0x78});
  return c;
}

bool IsNegative(const fe::Fe& f) { return (fe::ToBytes(f)[0] & 1) != 0; }
fe::Fe Abs(const fe::Fe& f) { return IsNegative(f) ? fe::Neg(f) : f; }

fe::Fe SquareTimes(fe::Fe f, int times) {
  for (int i = 0; i < times; ++i) f = fe::Square(f);
  return f;
}

// f^(2^252 - 3) = f^((p - 5) / 8), by the usual chain of 2^k - 1 powers.
fe::Fe PowP58(const fe::Fe& z) {
  const fe::Fe z2 = fe::Square(z);
  const fe::Fe z9 = fe::Mul(SquareTimes(z2, 2), z);
  const fe::Fe z11 = fe::Mul(z9, z2);
  const fe::Fe e5 = fe::Mul(fe::Square(z11), z9);          // 2^5 - 1
  const fe::Fe e10 = fe::Mul(SquareTimes(e5, 5), e5);      // 2^10 - 1
  const fe::Fe e20 = fe::Mul(SquareTimes(e10, 10), e10);   // 2^20 - 1
  const fe::Fe e40 = fe::Mul(SquareTimes(e20, 20), e20);   // 2^40 - 1
  const fe::Fe e50 = fe::Mul(SquareTimes(e40, 10), e10);   // 2^50 - 1
  const fe::Fe e100 = fe::Mul(SquareTimes(e50, 50), e50);  // 2^100 - 1
  const fe::Fe e200 = fe::Mul(SquareTimes(e100, 100), e100);
  const fe::Fe e250 = fe::Mul(SquareTimes(e200, 50), e50);
  return fe::Mul(SquareTimes(e250, 2), z);
}

// RFC 9496's SQRT_RATIO_M1(u, v): the non-negative square root of u/v or of i*u/v.
fe::Fe SqrtRatioM1(const fe::Fe& u, const fe::Fe& v) {
  const fe::Fe v3 = fe::Mul(fe::Square(v), v);
  const fe::Fe v7 = fe::Mul(fe::Square(v3), v);
  fe::Fe r = fe::Mul(fe::Mul(u, v3), PowP58(fe::Mul(u, v7)));
  const fe::Fe check = fe::Mul(v, fe::Square(r));
  const fe::Fe minusU = fe::Neg(u);
  if (fe::Equal(check, minusU) || fe::Equal(check, fe::Mul(minusU, SqrtM1()))) {
    r = fe::Mul(r, SqrtM1());
  }
  return Abs(r);
}

}  // namespace

const Bases& GetBases() { return GetParameters().bases; }

std::uint64_t Weight(const Box& box, std::size_t k) {
  const boxproof::detail::Dimension d =
      k < kSide ? boxproof::detail::LatDimension(box) : boxproof::detail::LonDimension(box);
  const int i = static_cast<int>(k % kSide);
  return i < d.bits ? static_cast<std::uint64_t>(d.Weight(i)) : 0;
}

std::optional<Bytes32> KeyElement(const Bytes32& ed25519) {
  // libsodium's test (canonical, on the curve, in the prime-order subgroup, not of small order)
  // is faster than a variable-time product by l here.
  if (crypto_core_ed25519_is_valid_point(ed25519.data()) != 1) return std::nullopt;
  const auto point = fe::Decode(ed25519);
  if (!point) return std::nullopt;

  // RFC 9496's Encode, on the projective coordinates as they are.
  const fe::Fe& x0 = point->X;
  const fe::Fe& y0 = point->Y;
  const fe::Fe& z0 = point->Z;
  const fe::Fe& t0 = point->T;
  const fe::Fe u1 = fe::Mul(fe::Add(z0, y0), fe::Sub(z0, y0));
  const fe::Fe u2 = fe::Mul(x0, y0);
  const fe::Fe invsqrt = SqrtRatioM1(fe::FeConstant(1), fe::Mul(u1, fe::Square(u2)));
  const fe::Fe den1 = fe::Mul(invsqrt, u1);
  const fe::Fe den2 = fe::Mul(invsqrt, u2);
  const fe::Fe zInv = fe::Mul(fe::Mul(den1, den2), t0);
  const bool rotate = IsNegative(fe::Mul(t0, zInv));
  const fe::Fe x = rotate ? fe::Mul(y0, SqrtM1()) : x0;
  fe::Fe y = rotate ? fe::Mul(x0, SqrtM1()) : y0;
  const fe::Fe denInv = rotate ? fe::Mul(den1, InvSqrtAMinusD()) : den2;
  if (IsNegative(fe::Mul(x, zInv))) y = fe::Neg(y);
  return fe::ToBytes(Abs(fe::Mul(denInv, fe::Sub(z0, y))));
}

void Absorb(ristretto255::Sha512State& hash, std::string_view label) {
  hash.Update(AsBytes(label));
}

void AbsorbField(ristretto255::Sha512State& hash, std::span<const std::uint8_t> bytes) {
  hash.Update(Le32(static_cast<std::uint32_t>(bytes.size())));
  hash.Update(bytes);
}

std::array<std::uint8_t, 16> BoxBytes(const Box& box) {
  std::array<std::uint8_t, 16> out{};
  const std::int64_t edges[4] = {box.latMin, box.latMax, box.lonMin, box.lonMax};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto le = Le32(static_cast<std::uint32_t>(edges[i]));
    std::memcpy(out.data() + 4 * i, le.data(), 4);
  }
  return out;
}

ristretto255::Wide Statement(const Bytes32& publicKey, const Box& box,
                             std::span<const std::uint8_t> context, const Bytes32* latCommitment,
                             const Bytes32* lonCommitment) {
  ristretto255::Sha512State hash;
  Absorb(hash, kTranscriptLabel);
  AbsorbField(hash, ParameterDigest());
  const std::uint8_t version = 2;
  const std::uint8_t kind = 1;
  AbsorbField(hash, {&version, 1});
  AbsorbField(hash, {&kind, 1});
  AbsorbField(hash, BoxBytes(box));
  const std::array<std::uint8_t, 2> bits = {
      static_cast<std::uint8_t>(boxproof::detail::LatDimension(box).bits),
      static_cast<std::uint8_t>(boxproof::detail::LonDimension(box).bits)};
  AbsorbField(hash, bits);
  AbsorbField(hash, publicKey);
  AbsorbField(hash, context);
  if (latCommitment != nullptr && lonCommitment != nullptr) {
    AbsorbField(hash, *latCommitment);
    AbsorbField(hash, *lonCommitment);
  }
  return hash.Final();
}

Scalar Chain::Step(std::span<const Bytes32> messages) {
  ristretto255::Sha512State hash;
  Absorb(hash, kChallengeLabel);
  hash.Update(state_);
  for (const Bytes32& m : messages) AbsorbField(hash, m);
  state_ = hash.Final();
  return ristretto255::Group{}.Reduce(state_);
}

}  // namespace detail

const ristretto255::msm::Precomputed& Generators() { return *detail::GetParameters().tables; }

const Digest& ParameterDigest() { return detail::GetParameters().digest; }

}  // namespace ovrin::boxproof::v2
