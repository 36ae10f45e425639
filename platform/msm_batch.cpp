#include "platform/msm_batch.hpp"

#include <sodium.h>

#include <algorithm>

#include "ovrin/platform/random.hpp"

namespace ovrin::ristretto255::msm {
namespace {

ScalarBytes Times(const ScalarBytes& a, const ScalarBytes& b) {
  ScalarBytes out{};
  crypto_core_ed25519_scalar_mul(out.data(), a.data(), b.data());
  return out;
}

ScalarBytes Plus(const ScalarBytes& a, const ScalarBytes& b) {
  ScalarBytes out{};
  crypto_core_ed25519_scalar_add(out.data(), a.data(), b.data());
  return out;
}

// Whether sum_k weights[k] * equation k holds, for the equations at `which`.
bool Holds(const Precomputed& fixed, std::span<const Equation> equations,
           std::span<const ScalarBytes> weights, std::span<const std::size_t> which) {
  std::vector<ScalarBytes> fixedScalars(fixed.size());
  std::vector<ScalarBytes> scalars;
  std::vector<Element> points;
  for (const std::size_t k : which) {
    const Equation& eq = equations[k];
    const std::size_t used = std::min(eq.fixedScalars.size(), fixed.size());
    for (std::size_t i = 0; i < used; ++i) {
      fixedScalars[i] = Plus(fixedScalars[i], Times(weights[k], eq.fixedScalars[i]));
    }
    const std::size_t n = std::min(eq.scalars.size(), eq.points.size());
    for (std::size_t j = 0; j < n; ++j) {
      scalars.push_back(Times(weights[k], eq.scalars[j]));
      points.push_back(eq.points[j]);
    }
  }
  return MultiScalarMul(fixed, fixedScalars, scalars, points).IsIdentity();
}

// Verdicts for the equations at `which`, whose weighted sum is known not to hold: each half is
// tried in turn, and a half that fails is split again; when the first half holds, the second
// must fail, and is split without a try of its own.
void Split(const Precomputed& fixed, std::span<const Equation> equations,
           std::span<const ScalarBytes> weights, std::span<const std::size_t> which,
           std::vector<bool>& verdicts) {
  if (which.size() == 1) {
    verdicts[which[0]] = false;
    return;
  }
  const auto first = which.first(which.size() / 2);
  const auto second = which.subspan(which.size() / 2);
  if (Holds(fixed, equations, weights, first)) {
    Split(fixed, equations, weights, second, verdicts);
    return;
  }
  Split(fixed, equations, weights, first, verdicts);
  if (!Holds(fixed, equations, weights, second)) {
    Split(fixed, equations, weights, second, verdicts);
  }
}

}  // namespace

Result<std::vector<bool>> BatchVerify(const Precomputed& fixed,
                                      std::span<const Equation> equations) {
  std::vector<bool> verdicts(equations.size(), true);
  if (equations.empty()) return verdicts;
  std::vector<std::uint8_t> drawn(kWeightBytes * equations.size());
  if (auto filled = random::Fill(drawn); !filled) return std::unexpected(filled.error());
  std::vector<ScalarBytes> weights(equations.size());
  for (std::size_t k = 0; k < equations.size(); ++k) {
    std::copy_n(drawn.begin() + static_cast<std::ptrdiff_t>(k * kWeightBytes), kWeightBytes,
                weights[k].begin());
  }
  std::vector<std::size_t> all(equations.size());
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
  if (!Holds(fixed, equations, weights, all)) Split(fixed, equations, weights, all, verdicts);
  return verdicts;
}

}  // namespace ovrin::ristretto255::msm
