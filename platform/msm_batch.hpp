// Batch verification of many group equations in one multi-scalar multiplication, for verifiers:
// each equation "sum of scalars times points = identity" is multiplied by its own random weight
// from a fresh draw, and all are added into one sum. A sum that is not the identity is split in
// halves until every equation that fails is found, so each keeps its own verdict. Variable time:
// public equations only.
#pragma once

#include <span>
#include <vector>

#include "ovrin/error.hpp"
#include "ovrin/platform/random.hpp"
#include "platform/msm.hpp"
#include "platform/scalar_mont.hpp"

namespace ovrin::ristretto255::msm {

// sum_i fixedScalars[i] * base i + sum_j scalars[j] * points[j] = identity, over the bases of
// the Precomputed that the batch is verified with (missing fixed scalars are zero; scalars and
// points have the same length). A proof system puts its generators' scalars in fixedScalars and
// the proof's own points in points.
struct Equation {
  std::vector<ScalarBytes> fixedScalars;
  std::vector<ScalarBytes> scalars;
  std::vector<Element> points;
};

// The same equation over scalars already in Montgomery form, as a proof system's verifier
// computes them, so that weighting them costs a product each and no conversion; the spans
// outlive the call.
struct EquationView {
  std::span<const Fq> fixedScalars;
  std::span<const Fq> scalars;
  std::span<const Element> points;
};

// Bytes of each equation's weight, drawn fresh for every batch: 128 bits, so that a batch of
// equations that do not all hold passes with probability at most 2^-128.
inline constexpr std::size_t kWeightBytes = 16;

// One verdict an equation, in order: true where it holds. An error only when the random source
// fails.
[[nodiscard]] Result<std::vector<bool>> BatchVerify(const Precomputed& fixed,
                                                    std::span<const EquationView> equations,
                                                    random::Source& source);
// With the weights drawn from random::Current().
[[nodiscard]] Result<std::vector<bool>> BatchVerify(const Precomputed& fixed,
                                                    std::span<const Equation> equations);

}  // namespace ovrin::ristretto255::msm
