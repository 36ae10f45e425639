// Version 2's prover and the opening's signer. Every scalar they use is hedged: a hash of the
// secret key, the statement, the witness and one fresh draw, so that a source that repeats or is
// predictable leaks neither the key nor the position. Nothing secret (the key, the position, the
// bits, the blindings, any vector entry or nonce) steers a branch or a memory address: bits
// become scalars by arithmetic, the secret sums go through the constant-time multiplication, and
// only what is published is declassified, where it is published.
#include <sodium.h>

#include <vector>

#include "boxproof/internal.hpp"
#include "boxproof/v2_internal.hpp"
#include "ovrin/boxproof/v2.hpp"
#include "ovrin/platform/ed25519.hpp"
#include "platform/ct.hpp"
#include "platform/scrub.hpp"

namespace ovrin::boxproof::v2 {
namespace {

using boxproof::detail::Refuse;
using detail::Bytes32;
using detail::Element;
using detail::kN;
using detail::kRounds;
using detail::kSide;
using ristretto255::Scalar;
namespace msm = ristretto255::msm;

// Refreshed draws and retried attempts only after an identity point or a zero challenge, about
// 2^-249 per attempt: a source that keeps causing them is broken.
constexpr int kAttempts = 4;

struct Wiped64 {
  std::array<std::uint8_t, 64> bytes{};
  Wiped64() = default;
  Wiped64(const Wiped64&) = delete;
  Wiped64& operator=(const Wiped64&) = delete;
  ~Wiped64() { sodium_memzero(bytes.data(), bytes.size()); }
};

// A secret byte string of bounded size, wiped when dropped.
struct WipedBytes {
  std::vector<std::uint8_t> bytes;
  WipedBytes() = default;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { sodium_memzero(bytes.data(), bytes.size()); }
  void Append(std::span<const std::uint8_t> more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  void Le32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
};

void Publish(const Bytes32& bytes) { ct::Declassify(bytes.data(), bytes.size()); }

void Append(std::vector<std::uint8_t>& out, const Bytes32& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// 1 when lo <= x <= hi, without a branch.
std::uint64_t InRange(std::int64_t x, std::int64_t lo, std::int64_t hi) {
  const std::uint64_t offset = static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(lo);
  const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  // offset <= span, as the borrow of span - offset.
  return 1 ^ static_cast<std::uint64_t>((static_cast<unsigned __int128>(span) - offset) >> 127);
}

// 1 when x == 0, without a branch.
std::uint64_t IsZero(std::uint64_t x) { return 1 ^ ((x | (0 - x)) >> 63); }

// The prover's scalar j of one attempt.
class Hedge {
 public:
  Hedge(const Scalar& sk, const ristretto255::Wide& statement, const WipedBytes& witness,
        const Wiped64& draw)
      : sk_(sk), statement_(statement), witness_(witness), draw_(draw) {}

  [[nodiscard]] Scalar At(std::uint32_t j) const {
    ristretto255::Sha512State hash;
    detail::Absorb(hash, detail::kScalarLabel);
    detail::AbsorbField(hash, sk_.Bytes());
    detail::AbsorbField(hash, statement_);
    detail::AbsorbField(hash, witness_.bytes);
    detail::AbsorbField(hash, draw_.bytes);
    const std::array<std::uint8_t, 4> index = {
        static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(j >> 8),
        static_cast<std::uint8_t>(j >> 16), static_cast<std::uint8_t>(j >> 24)};
    hash.Update(index);
    ristretto255::Wide wide = hash.Final();
    Scalar s = ristretto255::Group{}.Reduce(wide);
    sodium_memzero(wide.data(), wide.size());
    return s;
  }

 private:
  const Scalar& sk_;
  const ristretto255::Wide& statement_;
  const WipedBytes& witness_;
  const Wiped64& draw_;
};

// The public powers y^0 .. y^(n) and y^0 .. y^-(n).
struct Powers {
  std::vector<Scalar> up;
  std::vector<Scalar> down;
  Powers(const Scalar& y, std::size_t n) : up(n + 1), down(n + 1) {
    const ristretto255::Group g;
    const Scalar inverse = g.Invert(y);
    up[0] = g.FromInteger(1);
    down[0] = up[0];
    for (std::size_t i = 1; i <= n; ++i) {
      up[i] = g.Mul(up[i - 1], y);
      down[i] = g.Mul(down[i - 1], inverse);
    }
  }
};

Element Sum(std::span<const Scalar> scalars, std::span<const Element> points) {
  return msm::SecretMultiScalarMul(scalars, points);
}

// The bits of u - lo as scalars 0 or 1 for the entries of one dimension: the top bit
// t = [a >= 2^(n-1)], then the low bits of a - t * g_{n-1}; padding entries are 0.
void Digits(const boxproof::detail::Dimension& d, std::int64_t u, std::span<Scalar> out) {
  const ristretto255::Group g;
  const std::int64_t a = u - d.lo;
  const std::int64_t half = std::int64_t{1} << (d.bits - 1);
  const auto top = static_cast<std::int64_t>(static_cast<std::uint64_t>(half - 1 - a) >> 63);
  std::int64_t rest = a - top * d.topWeight;
  for (int i = 0; i < static_cast<int>(kSide); ++i) {
    std::uint64_t bit = 0;
    if (i < d.bits) bit = static_cast<std::uint64_t>(i == d.bits - 1 ? top : (rest >> i) & 1);
    out[static_cast<std::size_t>(i)] = g.FromInteger(bit);
  }
  sodium_memzero(&rest, sizeof rest);
}

// One attempt's outcome: the proof, or a retry after an identity point or a zero challenge.
enum class Attempt : std::uint8_t { kDone, kRetry };

struct Statement {
  const Bytes32& publicKey;
  const Box& box;
  std::span<const std::uint8_t> context;
};

// One attempt under one draw. `sk` is the key, `u` the shifted position, `r` the blindings (set
// here unless given), `aL` the bits.
Attempt ProveOnce(const Statement& st, const Scalar& sk, const std::array<Scalar, 2>& u,
                  std::array<Scalar, 2>& r, bool givenBlindings, std::span<const Scalar> aL,
                  const Hedge& hedge, Record& record) {
  const ristretto255::Group g;
  const detail::Bases& bases = detail::GetBases();
  if (!givenBlindings) {
    r[0] = hedge.At(0);
    r[1] = hedge.At(1);
  }
  Bytes32 commitments[2];
  for (std::size_t d = 0; d < 2; ++d) {
    const std::array<Scalar, 2> s = {u[d], r[d]};
    const std::array<Element, 2> p = {bases.g, bases.h};
    commitments[d] = Sum(s, p).Encode();
    Publish(commitments[d]);
    if (sodium_is_zero(commitments[d].data(), 32) == 1) return Attempt::kRetry;
  }
  detail::Chain chain(
      detail::Statement(st.publicKey, st.box, st.context, &commitments[0], &commitments[1]));

  // A = <aL, G> + <aR, H> + alpha h, with aR = aL - 1.
  const Scalar one = g.FromInteger(1);
  std::vector<Scalar> scalars;
  std::vector<Element> points;
  scalars.reserve(2 * kN + 2);
  points.reserve(2 * kN + 2);
  Scalar alpha = hedge.At(2);
  for (std::size_t k = 0; k < kN; ++k) {
    scalars.push_back(aL[k]);
    points.push_back(bases.G[k]);
  }
  for (std::size_t k = 0; k < kN; ++k) {
    scalars.push_back(g.Sub(aL[k], one));
    points.push_back(bases.H[k]);
  }
  scalars.push_back(alpha);
  points.push_back(bases.h);
  const Bytes32 a = Sum(scalars, points).Encode();
  Publish(a);
  if (sodium_is_zero(a.data(), 32) == 1) return Attempt::kRetry;
  const Scalar y = chain.Step(std::span<const Bytes32>(&a, 1));
  const Scalar z = chain.Step({});
  const Scalar x = chain.Step({});
  if (y.IsZero() || z.IsZero() || x.IsZero()) return Attempt::kRetry;

  const Powers yp(y, kN + 1);
  const Scalar z2 = g.Mul(z, z);
  const Scalar z4 = g.Mul(z2, z2);
  // aHat = aL - z, bHat = aR + d o y^(N-k) + z, alphaHat = alpha + y^(N+1)(z^2 r_lat + z^4 r_lon)
  // + x sk.
  std::vector<Scalar> va(kN);
  std::vector<Scalar> vb(kN);
  for (std::size_t k = 0; k < kN; ++k) {
    const Scalar dk = g.Mul(k < kSide ? z2 : z4, g.FromInteger(detail::Weight(st.box, k)));
    va[k] = g.Sub(aL[k], z);
    vb[k] = g.Add(g.Add(g.Sub(aL[k], one), g.Mul(dk, yp.up[kN - k])), z);
  }
  Scalar alphaHat = g.Add(
      g.Add(alpha, g.Mul(yp.up[kN + 1], g.Add(g.Mul(z2, r[0]), g.Mul(z4, r[1])))), g.Mul(x, sk));

  std::vector<Element> vg(bases.G.begin(), bases.G.end());
  std::vector<Element> vh(bases.H.begin(), bases.H.end());
  std::vector<Bytes32> lr;
  lr.reserve(2 * kRounds);
  std::size_t n = kN;
  for (std::size_t round = 1; round <= kRounds; ++round) {
    const std::size_t m = n / 2;
    Scalar cL;
    Scalar cR;
    for (std::size_t i = 0; i < m; ++i) {
      cL = g.Add(cL, g.Mul(g.Mul(va[i], vb[m + i]), yp.up[i + 1]));
      cR = g.Add(cR, g.Mul(g.Mul(va[m + i], vb[i]), yp.up[i + 1]));
    }
    cR = g.Mul(cR, yp.up[m]);
    const Scalar dL = hedge.At(static_cast<std::uint32_t>(2 * round + 1));
    const Scalar dR = hedge.At(static_cast<std::uint32_t>(2 * round + 2));
    scalars.clear();
    points.clear();
    for (std::size_t i = 0; i < m; ++i) {
      scalars.push_back(g.Mul(yp.down[m], va[i]));
      points.push_back(vg[m + i]);
    }
    for (std::size_t i = 0; i < m; ++i) {
      scalars.push_back(vb[m + i]);
      points.push_back(vh[i]);
    }
    scalars.push_back(cL);
    points.push_back(bases.g);
    scalars.push_back(dL);
    points.push_back(bases.h);
    const Bytes32 l = Sum(scalars, points).Encode();
    scalars.clear();
    points.clear();
    for (std::size_t i = 0; i < m; ++i) {
      scalars.push_back(g.Mul(yp.up[m], va[m + i]));
      points.push_back(vg[i]);
    }
    for (std::size_t i = 0; i < m; ++i) {
      scalars.push_back(vb[i]);
      points.push_back(vh[m + i]);
    }
    scalars.push_back(cR);
    points.push_back(bases.g);
    scalars.push_back(dR);
    points.push_back(bases.h);
    const Bytes32 rr = Sum(scalars, points).Encode();
    Publish(l);
    Publish(rr);
    if (sodium_is_zero(l.data(), 32) == 1 || sodium_is_zero(rr.data(), 32) == 1) {
      return Attempt::kRetry;
    }
    lr.push_back(l);
    lr.push_back(rr);
    const Bytes32 pair[2] = {l, rr};
    const Scalar e = chain.Step(pair);
    if (e.IsZero()) return Attempt::kRetry;
    const Scalar eInv = g.Invert(e);
    // The generators fold on public scalars: variable time is fine there.
    const msm::ScalarBytes gScalars[2] = {eInv.Bytes(), g.Mul(e, yp.down[m]).Bytes()};
    const msm::ScalarBytes hScalars[2] = {e.Bytes(), eInv.Bytes()};
    const Scalar eInvYm = g.Mul(eInv, yp.up[m]);
    for (std::size_t i = 0; i < m; ++i) {
      const Element gp[2] = {vg[i], vg[m + i]};
      const Element hp[2] = {vh[i], vh[m + i]};
      vg[i] = msm::MultiScalarMul(gScalars, gp);
      vh[i] = msm::MultiScalarMul(hScalars, hp);
      va[i] = g.Add(g.Mul(e, va[i]), g.Mul(eInvYm, va[m + i]));
      vb[i] = g.Add(g.Mul(eInv, vb[i]), g.Mul(e, vb[m + i]));
    }
    vg.resize(m);
    vh.resize(m);
    va.resize(m);
    vb.resize(m);
    alphaHat = g.Add(g.Add(g.Mul(g.Mul(e, e), dL), alphaHat), g.Mul(g.Mul(eInv, eInv), dR));
    n = m;
  }

  const Scalar rs = hedge.At(15);
  const Scalar ss = hedge.At(16);
  const Scalar delta = hedge.At(17);
  const Scalar eta = hedge.At(18);
  const std::array<Scalar, 4> aScalars = {
      rs, ss, g.Mul(y, g.Add(g.Mul(rs, vb[0]), g.Mul(ss, va[0]))), delta};
  const std::array<Element, 4> aPoints = {vg[0], vh[0], bases.g, bases.h};
  const Bytes32 aFinal = Sum(aScalars, aPoints).Encode();
  const std::array<Scalar, 2> bScalars = {g.Mul(y, g.Mul(rs, ss)), eta};
  const std::array<Element, 2> bPoints = {bases.g, bases.h};
  const Bytes32 bFinal = Sum(bScalars, bPoints).Encode();
  Publish(aFinal);
  Publish(bFinal);
  if (sodium_is_zero(aFinal.data(), 32) == 1 || sodium_is_zero(bFinal.data(), 32) == 1) {
    return Attempt::kRetry;
  }
  const Bytes32 finals[2] = {aFinal, bFinal};
  const Scalar e = chain.Step(finals);
  if (e.IsZero()) return Attempt::kRetry;
  const Scalar r1 = g.Add(rs, g.Mul(e, va[0]));
  const Scalar s1 = g.Add(ss, g.Mul(e, vb[0]));
  const Scalar d1 = g.Add(g.Add(eta, g.Mul(e, delta)), g.Mul(g.Mul(e, e), alphaHat));
  for (const Scalar* s : {&r1, &s1, &d1}) Publish(s->Bytes());

  record.publicKey = st.publicKey;
  record.context.assign(st.context.begin(), st.context.end());
  record.box = st.box;
  record.latCommitment = commitments[0];
  record.lonCommitment = commitments[1];
  std::vector<std::uint8_t>& proof = record.proof;
  proof.clear();
  proof.reserve(kProofSize);
  Append(proof, a);
  for (const Bytes32& p : lr) Append(proof, p);
  Append(proof, aFinal);
  Append(proof, bFinal);
  Append(proof, r1.Bytes());
  Append(proof, s1.Bytes());
  Append(proof, d1.Bytes());
  return Attempt::kDone;
}

[[gnu::noinline]] BoxResult<Proved> Prove(std::span<const std::uint8_t> secretKey,
                                          const Position& position, const Box& box,
                                          std::span<const std::uint8_t> context,
                                          random::Source& source, const ProveOptions& options) {
  const std::uint64_t coordOk =
      InRange(position.lat, -kLatLimit, kLatLimit) & InRange(position.lon, -kLonLimit, kLonLimit);
  if (ct::Declassified(coordOk) == 0) {
    return Refuse(Reason::ProveCoord, "the coordinate is out of range");
  }
  if (!box.IsValid()) return Refuse(Reason::ProveRegion, "the box is not valid");
  if (context.size() > kMaxContext) {
    return Refuse(Reason::ProveContext, "the context is longer than 1024 bytes");
  }
  if (secretKey.size() != 32) return Refuse(Reason::ProveKey, "the secret key is not 32 bytes");
  const ristretto255::Group g;
  const auto sk = g.CanonicalScalar(secretKey.first<32>());
  if (!sk) return Refuse(Reason::ProveKey, "the secret key is not below the group order");
  if (ct::Declassified(sk->IsZero())) return Refuse(Reason::ProveKey, "the secret key is zero");
  const ed25519::Point edKey = ed25519::Group{}.BaseMul(*sk);
  Bytes32 publicKey = edKey.Bytes();
  Publish(publicKey);
  if (options.publicKey != nullptr && *options.publicKey != publicKey) {
    return Refuse(Reason::ProveKey, "the secret key is not the public key's");
  }

  // One meridian, one number: +180 is -180.
  Proved out;
  Position& pos = out.witness.position;
  pos.lat = position.lat;
  const std::uint64_t east = IsZero(static_cast<std::uint64_t>(position.lon - kLonLimit));
  pos.lon = position.lon - static_cast<std::int64_t>(east) * 2 * kLonLimit;
  const boxproof::detail::Dimension dims[2] = {boxproof::detail::LatDimension(box),
                                               boxproof::detail::LonDimension(box)};
  std::int64_t shifted[2] = {pos.lat + kLatLimit, pos.lon + kLonLimit};
  const std::uint64_t inside = InRange(shifted[0] - dims[0].lo, 0, dims[0].width) &
                               InRange(shifted[1] - dims[1].lo, 0, dims[1].width);
  if (ct::Declassified(inside) == 0) {
    sodium_memzero(shifted, sizeof shifted);
    return Refuse(Reason::ProveOutside, "the position lies outside the box");
  }

  std::vector<Scalar> aL(kN);
  Digits(dims[0], shifted[0], std::span<Scalar>(aL).first(kSide));
  Digits(dims[1], shifted[1], std::span<Scalar>(aL).subspan(kSide));
  const std::array<Scalar, 2> u = {g.FromInteger(static_cast<std::uint64_t>(shifted[0])),
                                   g.FromInteger(static_cast<std::uint64_t>(shifted[1]))};
  sodium_memzero(shifted, sizeof shifted);

  std::array<Scalar, 2> r;
  WipedBytes witness;
  const bool given = options.blindings != nullptr;
  witness.bytes.push_back(given ? 1 : 0);
  witness.Le32(static_cast<std::uint32_t>(pos.lat));
  witness.Le32(static_cast<std::uint32_t>(pos.lon));
  if (given) {
    r = {options.blindings->lat, options.blindings->lon};
    witness.Append(r[0].Bytes());
    witness.Append(r[1].Bytes());
  }
  const ristretto255::Wide statement = detail::Statement(publicKey, box, context, nullptr, nullptr);
  const Statement st{publicKey, box, context};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Wiped64 draw;
    if (auto filled = source.Fill(draw.bytes); !filled) {
      return Refuse(Reason::Random, "the random source failed: " + filled.error().message);
    }
    const Hedge hedge(*sk, statement, witness, draw);
    if (ProveOnce(st, *sk, u, r, given, aL, hedge, out.record) == Attempt::kDone) {
      out.witness.blindings = {r[0], r[1]};
      return out;
    }
  }
  return Refuse(Reason::Random, "the random source keeps giving identity points");
}

[[gnu::noinline]] BoxResult<Opening> Sign(std::span<const std::uint8_t> secretKey,
                                          const Record& record, const Witness& witness,
                                          std::span<const std::uint8_t> nonce,
                                          random::Source& source) {
  if (nonce.size() > kMaxNonce) {
    return Refuse(Reason::OpenNonce, "the nonce is longer than 64 bytes");
  }
  if (secretKey.size() != 32) return Refuse(Reason::ProveKey, "the secret key is not 32 bytes");
  const ristretto255::Group g;
  const ed25519::Group edwards;
  const auto sk = g.CanonicalScalar(secretKey.first<32>());
  if (!sk) return Refuse(Reason::ProveKey, "the secret key is not below the group order");
  Bytes32 publicKey = edwards.BaseMul(*sk).Bytes();
  Publish(publicKey);
  if (ct::Declassified(sk->IsZero()) || publicKey != record.publicKey) {
    return Refuse(Reason::ProveKey, "the secret key is not the record's");
  }
  if (record.Bytes().empty()) {
    return Refuse(Reason::Format, "the record has no byte form: it cannot be valid");
  }
  Opening out;
  out.record = record.RecordDigest();
  out.nonce.assign(nonce.begin(), nonce.end());
  out.lat = witness.position.lat;
  out.lon = witness.position.lon;
  scrub::Copy(out.latBlinding.data(), witness.blindings.lat.Bytes().data(), 32);
  scrub::Copy(out.lonBlinding.data(), witness.blindings.lon.Bytes().data(), 32);
  WipedBytes body;
  {
    std::vector<std::uint8_t> bytes = out.Bytes();
    body.Append(std::span<const std::uint8_t>(bytes).first(bytes.size() - 64));
    // The byte form holds the position and the blindings; drop its copy.
    sodium_memzero(bytes.data(), bytes.size());
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Wiped64 draw;
    if (auto filled = source.Fill(draw.bytes); !filled) {
      return Refuse(Reason::Random, "the random source failed: " + filled.error().message);
    }
    ristretto255::Sha512State nonceHash;
    detail::Absorb(nonceHash, detail::kSignatureNonceLabel);
    detail::AbsorbField(nonceHash, sk->Bytes());
    detail::AbsorbField(nonceHash, body.bytes);
    detail::AbsorbField(nonceHash, draw.bytes);
    ristretto255::Wide wide = nonceHash.Final();
    const Scalar k = g.Reduce(wide);
    sodium_memzero(wide.data(), wide.size());
    if (ct::Declassified(k.IsZero())) continue;
    Bytes32 commitment = edwards.BaseMul(k).Bytes();
    Publish(commitment);
    ristretto255::Sha512State challengeHash;
    detail::Absorb(challengeHash, detail::kSignatureLabel);
    detail::AbsorbField(challengeHash, commitment);
    detail::AbsorbField(challengeHash, publicKey);
    detail::AbsorbField(challengeHash, body.bytes);
    ristretto255::Wide cw = challengeHash.Final();
    const Scalar c = g.Reduce(cw);
    const Scalar sigma = g.Add(k, g.Mul(c, *sk));
    Bytes32 response = sigma.Bytes();
    Publish(response);
    std::copy(commitment.begin(), commitment.end(), out.signature.begin());
    std::copy(response.begin(), response.end(), out.signature.begin() + 32);
    return out;
  }
  return Refuse(Reason::Random, "the random source keeps giving a zero nonce");
}

}  // namespace

BoxResult<Proved> ProveBox(std::span<const std::uint8_t> secretKey, const Position& position,
                           const Box& box, std::span<const std::uint8_t> context,
                           random::Source& source, const ProveOptions& options) {
  BoxResult<Proved> result = Prove(secretKey, position, box, context, source, options);
  scrub::RegistersAndStack();
  return result;
}

BoxResult<Opening> Open(std::span<const std::uint8_t> secretKey, const Record& record,
                        const Witness& witness, std::span<const std::uint8_t> nonce,
                        random::Source& source) {
  BoxResult<Opening> result = Sign(secretKey, record, witness, nonce, source);
  scrub::RegistersAndStack();
  return result;
}

}  // namespace ovrin::boxproof::v2
