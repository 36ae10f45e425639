// Version 2's batch verifier: the records that parse and pass their checks are verified together
// on the platform's batch verifier, each weighted by a fresh random draw, and a failing sum is
// split until each failing record stands alone, so every verdict is the one VerifyBox would give.
#include "boxproof/internal.hpp"
#include "boxproof/v2_internal.hpp"
#include "ovrin/boxproof/v2.hpp"
#include "platform/msm.hpp"
#include "platform/msm_batch.hpp"

namespace ovrin::boxproof::v2 {
namespace {

using boxproof::detail::Refuse;
namespace msm = ristretto255::msm;

bool HoldsAlone(const msm::EquationView& eq) {
  std::array<msm::ScalarBytes, kFixedBases> fixed;
  std::array<msm::ScalarBytes, kRecordPoints> scalars;
  for (std::size_t k = 0; k < kFixedBases; ++k) fixed[k] = eq.fixedScalars[k].Bytes();
  for (std::size_t k = 0; k < kRecordPoints; ++k) scalars[k] = eq.scalars[k].Bytes();
  return msm::MultiScalarMul(Generators(), fixed, scalars, eq.points).IsIdentity();
}

}  // namespace

std::vector<BoxStatus> VerifyBoxes(std::span<const Record> records, const ContextPolicy& policy,
                                   random::Source& source) {
  std::vector<BoxStatus> verdicts(records.size());
  std::vector<BoxResult<detail::EquationFq>> equations;
  equations.reserve(records.size());
  std::vector<msm::EquationView> batch;
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < records.size(); ++i) {
    equations.push_back(detail::VerificationScalars(records[i], policy));
    if (!equations.back()) {
      verdicts[i] = std::unexpected(equations.back().error());
      continue;
    }
    const detail::EquationFq& eq = *equations.back();
    batch.push_back({eq.fixed, eq.scalars, eq.points});
    indices.push_back(i);
  }
  const auto held = msm::BatchVerify(Generators(), batch, source);
  for (std::size_t k = 0; k < batch.size(); ++k) {
    // Without weights each record is checked on its own.
    if (held ? !(*held)[k] : !HoldsAlone(batch[k])) {
      verdicts[indices[k]] = Refuse(Reason::Challenge, "the proof does not hold");
    }
  }
  return verdicts;
}

}  // namespace ovrin::boxproof::v2
