// What version 2's prover, verifier and parser share: the generators, the statement and the
// challenge chain, and the weights of the aggregated bit vector.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ovrin/boxproof/v2.hpp"
#include "ovrin/platform/ristretto255.hpp"
#include "platform/msm.hpp"
#include "platform/scalar_mont.hpp"

namespace ovrin::boxproof::v2::detail {

using Bytes32 = std::array<std::uint8_t, 32>;
using ristretto255::Fq;
using ristretto255::Scalar;
using ristretto255::msm::Element;

inline constexpr std::size_t kN = 64;      // entries of the aggregated bit vector
inline constexpr std::size_t kSide = 32;   // entries per dimension
inline constexpr std::size_t kRounds = 6;  // log2(kN)

inline constexpr std::string_view kTranscriptLabel = "location-box-proof/v2/transcript";
inline constexpr std::string_view kChallengeLabel = "location-box-proof/v2/challenge";
inline constexpr std::string_view kScalarLabel = "location-box-proof/v2/prover-scalar";
inline constexpr std::string_view kRecordLabel = "location-box-proof/v2/record";
inline constexpr std::string_view kSignatureLabel = "location-box-proof/v2/opening-signature";
inline constexpr std::string_view kSignatureNonceLabel = "location-box-proof/v2/opening-nonce";

// The bases: G_i, H_i (i < 64), the value base g and the blinding base h = B, as elements and as
// encodings, with the fixed-base tables in the order G, H, g, h.
struct Bases {
  std::array<Element, kN> G;
  std::array<Element, kN> H;
  Element g;
  Element h;
  // G_k + H_k and the sum of the H_k, for the prover's A, whose bits take only 0 and 1.
  std::array<Element, kN> GH;
  Element sumH;
  std::array<Bytes32, kN> encodedG;
  std::array<Bytes32, kN> encodedH;
  Bytes32 encodedG0;  // g
};
[[nodiscard]] const Bases& GetBases();

// The weight of entry k of the aggregated vector for `box` (zero on padding entries).
[[nodiscard]] std::uint64_t Weight(const Box& box, std::size_t k);

// The ristretto255 encoding of the group element that an Ed25519 key names: nothing unless the
// encoding is canonical and names a point of the prime-order subgroup other than the identity
// (what libsodium's crypto_core_ed25519_is_valid_point accepts).
[[nodiscard]] std::optional<Bytes32> KeyElement(const Bytes32& ed25519);
// The key's element for the verifier, straight from its Edwards point: the same keys as
// KeyElement, in variable time.
[[nodiscard]] std::optional<Element> KeyPoint(const Bytes32& ed25519);

// A record's verification equation with its scalars in Montgomery form, for a batch that
// multiplies each by its weight before they leave it.
struct EquationFq {
  std::array<Fq, kFixedBases> fixed;
  std::array<Fq, kRecordPoints> scalars;
  std::vector<Element> points;
};
[[nodiscard]] BoxResult<EquationFq> VerificationScalars(const Record& record,
                                                        const ContextPolicy& policy);

// LE32(len) || bytes into a hash.
void AbsorbField(ristretto255::Sha512State& hash, std::span<const std::uint8_t> bytes);
void Absorb(ristretto255::Sha512State& hash, std::string_view label);

// SHA-512 over the transcript label and the statement items 1..7, then, with commitments, 8 and
// 9: D and S_0.
[[nodiscard]] ristretto255::Wide Statement(const Bytes32& publicKey, const Box& box,
                                           std::span<const std::uint8_t> context,
                                           const Bytes32* latCommitment,
                                           const Bytes32* lonCommitment);

// The challenge chain: each step hashes the label, the state and the messages with their lengths.
class Chain {
 public:
  explicit Chain(const ristretto255::Wide& start) : state_(start) {}
  [[nodiscard]] Scalar Step(std::span<const Bytes32> messages);

 private:
  ristretto255::Wide state_;
};

// CheckOpening's checks after the record verified.
[[nodiscard]] BoxStatus CheckOpened(const Record& record, const Opening& opening,
                                    std::span<const std::uint8_t> nonce);

// The byte form of the box, four LE32 values.
[[nodiscard]] std::array<std::uint8_t, 16> BoxBytes(const Box& box);

}  // namespace ovrin::boxproof::v2::detail
