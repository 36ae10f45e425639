// The verifier and the opening check. The checks run in a fixed order and the first that fails
// names the reason, so that every implementation refuses a bad record for the same reason.
// Records are public: nothing here needs to run in constant time.
#include <sodium.h>

#include <algorithm>

#include "boxproof/internal.hpp"
#include "ovrin/boxproof/boxproof.hpp"
#include "ovrin/platform/ed25519.hpp"
#include "ovrin/platform/ristretto255.hpp"

namespace ovrin::boxproof {
namespace {

using detail::Bytes32;
using detail::Dimension;
using detail::Refuse;
using ristretto255::Point;
using ristretto255::Scalar;

std::span<const std::uint8_t, 32> Field(const std::vector<std::uint8_t>& proof,
                                        std::size_t offset) {
  return std::span<const std::uint8_t, 32>(proof.data() + offset, 32);
}

struct Bit {
  Scalar e0;
  Scalar z0;
  Scalar z1;
};

// sum_i g_i A_i by Horner's rule over the power-of-two weights, then the top weight's term. The
// bit commitments are decoded by the sums themselves: nothing when one is not a valid encoding.
std::optional<Point> WeightedSum(const Dimension& d, std::span<const Bytes32> a,
                                 const ristretto255::Group& g) {
  const auto top = g.MulEncoded(g.FromInteger(static_cast<std::uint64_t>(d.topWeight)), a.back());
  if (!top || d.bits == 1) return top;
  auto acc = g.Decode(a[a.size() - 2]);
  for (std::size_t i = a.size() - 2; i-- > 0;) {
    if (!acc) return std::nullopt;
    acc = g.AddEncoded(g.Add(*acc, *acc), a[i]);
  }
  if (!acc) return std::nullopt;
  return g.Add(*acc, *top);
}

}  // namespace

BoxStatus VerifyBox(const Record& record, std::optional<std::span<const std::uint8_t>> expected) {
  if (record.context.size() > kMaxContext) {
    return Refuse(Reason::Context, "the context is longer than 1024 bytes");
  }
  if (expected && !std::equal(record.context.begin(), record.context.end(), expected->begin(),
                              expected->end())) {
    return Refuse(Reason::Context, "the record is bound to another context");
  }
  const Box& box = record.box;
  if (!box.IsValid()) return Refuse(Reason::Region, "the box is not valid");
  if (record.proof.size() != box.ProofSize()) {
    return Refuse(Reason::Length, "the proof has " + std::to_string(record.proof.size()) +
                                      " bytes; the box asks for " +
                                      std::to_string(box.ProofSize()));
  }

  const ristretto255::Group g;
  const auto scalarAt = [&](std::size_t offset) {
    return g.CanonicalScalar(Field(record.proof, offset));
  };
  const auto e = scalarAt(0);
  const auto z = scalarAt(32);
  if (!e || !z) return Refuse(Reason::Scalar, "a scalar of the proof is not below the group order");
  const Dimension dims[2] = {detail::LatDimension(box), detail::LonDimension(box)};
  const auto count =
      static_cast<std::size_t>(dims[0].bits) + static_cast<std::size_t>(dims[1].bits);
  std::vector<Bit> bits(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = detail::kProofHead + i * detail::kBitBytes;
    auto e0 = scalarAt(at + 32);
    auto z0 = scalarAt(at + 64);
    auto z1 = scalarAt(at + 96);
    if (!e0 || !z0 || !z1) {
      return Refuse(Reason::Scalar, "a scalar of the proof is not below the group order");
    }
    bits[i].e0 = *e0;
    bits[i].z0 = *z0;
    bits[i].z1 = *z1;
  }

  const ed25519::Group edwards;
  const auto publicKey = edwards.Decode(record.publicKey);
  if (!publicKey) return Refuse(Reason::Point, "the public key is not a valid key");
  const auto decode = [&](const Bytes32& bytes) -> std::optional<Point> {
    auto p = g.Decode(bytes);
    if (!p || p->IsIdentity()) return std::nullopt;
    return p;
  };
  const auto latCommitment = decode(record.latCommitment);
  const auto lonCommitment = decode(record.lonCommitment);
  if (!latCommitment || !lonCommitment) {
    return Refuse(Reason::Point, "a commitment is not a canonical point other than the identity");
  }
  // The bit commitments: bit 255 and the identity here, the rest as the sums decode them.
  std::vector<Bytes32> bitCommitments(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = detail::kProofHead + i * detail::kBitBytes;
    std::copy_n(record.proof.begin() + static_cast<std::ptrdiff_t>(at), 32,
                bitCommitments[i].begin());
    if ((bitCommitments[i][31] & 0x80) != 0 || sodium_is_zero(bitCommitments[i].data(), 32) == 1) {
      return Refuse(Reason::Point,
                    "a bit commitment is not a canonical point other than the identity");
    }
  }
  const Point& h = detail::GeneratorH();
  const std::span<const Bytes32> sides[2] = {
      std::span<const Bytes32>(bitCommitments).first(static_cast<std::size_t>(dims[0].bits)),
      std::span<const Bytes32>(bitCommitments).subspan(static_cast<std::size_t>(dims[0].bits))};
  const Point* commitments[2] = {&*latCommitment, &*lonCommitment};
  Point sums[2];
  for (int d = 0; d < 2; ++d) {
    const auto sum = WeightedSum(dims[d], sides[d], g);
    if (!sum) return Refuse(Reason::Point, "a bit commitment is not a canonical point");
    sums[d] = *sum;
  }
  for (int d = 0; d < 2; ++d) {
    const Point shifted =
        g.Sub(*commitments[d], g.Mul(g.FromInteger(static_cast<std::uint64_t>(dims[d].lo)), h));
    if (sums[d] != shifted) {
      return Refuse(Reason::Sum, std::string(d == 0 ? "latitude" : "longitude") +
                                     ": the bit commitments do not add up to the commitment");
    }
  }
  const ed25519::Point keyMessage = edwards.Sub(edwards.BaseMul(*z), edwards.Mul(*e, *publicKey));
  // The sums decoded every bit commitment, so the products below find them valid.
  const Point minusH = g.Sub(Point{}, h);
  std::vector<detail::BitMessages> messages(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Bit& bit = bits[i];
    const Scalar e1 = g.Sub(*e, bit.e0);
    const auto e0a = g.MulEncoded(bit.e0, bitCommitments[i]);
    const auto x1 = g.AddEncoded(minusH, bitCommitments[i]);
    if (!e0a || !x1) return Refuse(Reason::Point, "a bit commitment is not a canonical point");
    messages[i].r0 = g.Sub(g.BaseMul(bit.z0), *e0a);
    messages[i].r1 = g.Sub(g.BaseMul(bit.z1), g.Mul(e1, *x1));
  }
  const Scalar challenge =
      detail::Challenge(record.context, record.publicKey, box, record.latCommitment,
                        record.lonCommitment, bitCommitments, keyMessage.Bytes(), messages);
  if (challenge != *e) return Refuse(Reason::Challenge, "the proof does not hold");
  return {};
}

BoxStatus VerifyBox(std::string_view line, std::optional<std::span<const std::uint8_t>> expected) {
  auto record = Record::Parse(line);
  if (!record) return std::unexpected(record.error());
  return VerifyBox(*record, expected);
}

BoxStatus CheckOpening(const Record& record, const Opening& opening) {
  if (auto verified = VerifyBox(record); !verified) return verified;
  return detail::CheckOpened(record, opening);
}

BoxStatus detail::CheckOpened(const Record& record, const Opening& opening) {
  if (opening.lat < -kLatLimit || opening.lat > kLatLimit || opening.lon < -kLonLimit ||
      opening.lon > kLonLimit) {
    return Refuse(Reason::OpenRange, "the opened coordinate is out of range");
  }
  auto blindings = opening.GetBlindings();
  if (!blindings) return std::unexpected(blindings.error());
  const ristretto255::Group g;
  const Point& h = detail::GeneratorH();
  const auto commits = [&](std::int64_t coordinate, std::int64_t offset, const Scalar& r,
                           const Bytes32& commitment) {
    const Scalar u = g.FromInteger(static_cast<std::uint64_t>(coordinate + offset));
    return g.Add(g.Mul(u, h), g.BaseMul(r)).Bytes() == commitment;
  };
  if (!commits(opening.lat, kLatLimit, blindings->lat, record.latCommitment) ||
      !commits(opening.lon, kLonLimit, blindings->lon, record.lonCommitment)) {
    return Refuse(Reason::OpenMismatch, "the opening does not open the record's commitments");
  }
  if (!record.box.Contains(opening.lat, opening.lon)) {
    return Refuse(Reason::OpenRegion, "the opened position lies outside the box");
  }
  return {};
}

}  // namespace ovrin::boxproof
