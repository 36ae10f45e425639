// Batch verification of many group equations in one multi-scalar multiplication, for verifiers:
// each equation "sum of scalars times points = identity" is multiplied by its own random weight
// from a fresh draw, and all are added into one sum. A sum that is not the identity is split in
// halves until every equation that fails is found, so each keeps its own verdict. Variable time:
// public equations only.
#pragma once

#include <span>
#include <vector>

#include "ovrin/error.hpp"
#include "platform/msm.hpp"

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

// Bytes of each equation's weight, drawn from random::Current() for every batch: 128 bits, so
// that a batch of equations that do not all hold passes with probability at most 2^-128.
inline constexpr std::size_t kWeightBytes = 16;

// One verdict an equation, in order: true where it holds. An error only when the random source
// fails.
[[nodiscard]] Result<std::vector<bool>> BatchVerify(const Precomputed& fixed,
                                                    std::span<const Equation> equations);

}  // namespace ovrin::ristretto255::msm
