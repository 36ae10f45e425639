// Version 2's batch verifier: the records' equations, each weighted by a fresh random scalar,
// summed in one multiplication. A forged record passes the sum only if the weights cancel it,
// with probability 1/l per check. A failing sum is split in halves until each failing record
// stands alone, so every verdict is the one VerifyBox would give.
#include <sodium.h>

#include "boxproof/internal.hpp"
#include "boxproof/v2_internal.hpp"
#include "boxproof/v2_scalar.hpp"
#include "ovrin/boxproof/v2.hpp"
#include "platform/msm.hpp"

namespace ovrin::boxproof::v2 {
namespace {

using boxproof::detail::Refuse;
using detail::Fq;
namespace msm = ristretto255::msm;

struct Weighted {
  std::size_t index;
  const detail::EquationFq* equation;
  Fq weight;
};

bool Holds(std::span<const Weighted> part) {
  std::array<Fq, kFixedBases> fixed{};
  std::vector<msm::ScalarBytes> scalars;
  std::vector<msm::Element> points;
  scalars.reserve(part.size() * kRecordPoints);
  points.reserve(part.size() * kRecordPoints);
  for (const Weighted& w : part) {
    for (std::size_t i = 0; i < kFixedBases; ++i) {
      fixed[i] += w.weight * w.equation->fixed[i];
    }
    for (std::size_t j = 0; j < kRecordPoints; ++j) {
      scalars.push_back((w.weight * w.equation->scalars[j]).Bytes());
      points.push_back(w.equation->points[j]);
    }
  }
  std::array<msm::ScalarBytes, kFixedBases> fixedBytes;
  for (std::size_t i = 0; i < kFixedBases; ++i) fixedBytes[i] = fixed[i].Bytes();
  return msm::MultiScalarMul(Generators(), fixedBytes, scalars, points).IsIdentity();
}

void Find(std::span<const Weighted> part, std::vector<BoxStatus>& verdicts) {
  if (part.empty() || Holds(part)) return;
  if (part.size() == 1) {
    verdicts[part[0].index] = Refuse(Reason::Challenge, "the proof does not hold");
    return;
  }
  const std::size_t half = part.size() / 2;
  Find(part.first(half), verdicts);
  Find(part.subspan(half), verdicts);
}

}  // namespace

std::vector<BoxStatus> VerifyBoxes(std::span<const Record> records, const ContextPolicy& policy,
                                   random::Source& source) {
  std::vector<BoxStatus> verdicts(records.size());
  std::vector<BoxResult<detail::EquationFq>> equations;
  equations.reserve(records.size());
  std::vector<Weighted> batch;
  const ristretto255::Group g;
  for (std::size_t i = 0; i < records.size(); ++i) {
    equations.push_back(detail::VerificationScalars(records[i], policy));
    if (!equations.back()) {
      verdicts[i] = std::unexpected(equations.back().error());
      continue;
    }
    std::array<std::uint8_t, 64> draw{};
    if (auto filled = source.Fill(draw); !filled) {
      // Without a weight the record is checked on its own.
      const detail::EquationFq& eq = *equations.back();
      std::array<msm::ScalarBytes, kFixedBases> fixed;
      std::array<msm::ScalarBytes, kRecordPoints> scalars;
      for (std::size_t k = 0; k < kFixedBases; ++k) fixed[k] = eq.fixed[k].Bytes();
      for (std::size_t k = 0; k < kRecordPoints; ++k) scalars[k] = eq.scalars[k].Bytes();
      if (!msm::MultiScalarMul(Generators(), fixed, scalars, eq.points).IsIdentity()) {
        verdicts[i] = Refuse(Reason::Challenge, "the proof does not hold");
      }
      continue;
    }
    Fq weight = Fq::FromBytes(g.Reduce(draw).Bytes());
    // A zero weight would let its record through unchecked.
    if (weight.IsZero()) weight = Fq::One();
    batch.push_back({i, &*equations.back(), weight});
  }
  Find(batch, verdicts);
  return verdicts;
}

}  // namespace ovrin::boxproof::v2
