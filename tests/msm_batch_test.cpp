// Batch verification: equations built from libsodium's products, some broken on purpose, and
// the verdicts of each, whatever the batch's size and wherever the broken ones lie.
#include "platform/msm_batch.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <deque>
#include <random>
#include <set>

#include "test_support.hpp"

namespace ovrin::ristretto255::msm {
namespace {

using Encoding = std::array<std::uint8_t, 32>;

struct Fixture {
  std::mt19937_64 rng{5};
  std::vector<Encoding> baseEncodings;
  std::vector<Element> bases;
  Fixture() {
    for (int i = 0; i < 6; ++i) {
      baseEncodings.push_back(RandomPoint());
      bases.push_back(*Decode(baseEncodings.back()));
    }
  }
  Encoding RandomPoint() {
    std::array<std::uint8_t, 64> wide{};
    for (auto& b : wide) b = static_cast<std::uint8_t>(rng());
    Encoding p{};
    crypto_core_ristretto255_from_hash(p.data(), wide.data());
    return p;
  }
  ScalarBytes RandomScalar() {
    std::array<std::uint8_t, 64> wide{};
    for (auto& b : wide) b = static_cast<std::uint8_t>(rng());
    ScalarBytes s{};
    crypto_core_ristretto255_scalar_reduce(s.data(), wide.data());
    return s;
  }
  // f . bases + sum s_j P_j - S = 0, with S the sum by libsodium's products: an equation that
  // holds, of `points` variable points (the last is S). `offset` is added to S's side, so that
  // the equation fails unless it is the identity.
  Equation Make(std::size_t fixedCount, std::size_t points, const Encoding& offset = {}) {
    Equation eq;
    Encoding sum = offset;
    const auto add = [&](const ScalarBytes& s, const Encoding& p) {
      Encoding product{}, next{};
      if (crypto_scalarmult_ristretto255(product.data(), s.data(), p.data()) != 0) product = {};
      EXPECT_EQ(crypto_core_ristretto255_add(next.data(), sum.data(), product.data()), 0);
      sum = next;
    };
    for (std::size_t i = 0; i < fixedCount; ++i) {
      eq.fixedScalars.push_back(RandomScalar());
      add(eq.fixedScalars.back(), baseEncodings[i]);
    }
    for (std::size_t j = 0; j + 1 < points; ++j) {
      const Encoding p = RandomPoint();
      eq.scalars.push_back(RandomScalar());
      eq.points.push_back(*Decode(p));
      add(eq.scalars.back(), p);
    }
    ScalarBytes minusOne{};
    const ScalarBytes one = {1};
    crypto_core_ristretto255_scalar_negate(minusOne.data(), one.data());
    eq.scalars.push_back(minusOne);
    eq.points.push_back(*Decode(sum));
    return eq;
  }
};

TEST(BatchVerify, EveryFailingEquationIsFoundWhereverItLies) {
  Fixture f;
  const Precomputed fixed(f.bases);
  const Encoding offset = f.RandomPoint();
  struct Case {
    std::size_t count;
    std::set<std::size_t> bad;
  };
  const std::vector<Case> cases = {
      {0, {}},        {1, {}},
      {1, {0}},       {2, {1}},
      {7, {0, 6}},    {10, {3}},
      {16, {}},       {16, {0, 1, 2, 3, 15}},
      {64, {17, 40}}, {20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
  };
  for (const Case& c : cases) {
    std::vector<Equation> equations;
    for (std::size_t k = 0; k < c.count; ++k) {
      // Shapes vary: no fixed scalars, some, all bases; one variable point or several.
      equations.push_back(f.Make(k % 7, 1 + k % 4, c.bad.contains(k) ? offset : Encoding{}));
    }
    const auto verdicts = BatchVerify(fixed, equations);
    ASSERT_TRUE(verdicts.has_value());
    ASSERT_EQ(verdicts->size(), c.count);
    for (std::size_t k = 0; k < c.count; ++k) {
      EXPECT_EQ((*verdicts)[k], !c.bad.contains(k)) << c.count << " equations, #" << k;
    }
  }
}

TEST(BatchVerify, TheWeightsComeFromTheCurrentSource) {
  // Two broken equations whose errors cancel: D and -D. With equal weights their sum is the
  // identity and the batch passes them; with drawn weights both are found.
  Fixture f;
  const Precomputed fixed(f.bases);
  const Encoding d = f.RandomPoint();
  Encoding minusD{};
  crypto_core_ristretto255_sub(minusD.data(), Encoding{}.data(), d.data());
  const std::vector<Equation> equations = {f.Make(2, 3, d), f.Make(3, 2, minusD)};
  std::vector<std::uint8_t> equal(2 * kWeightBytes, 0);
  equal[0] = equal[kWeightBytes] = 1;
  {
    testing::ScriptedSource scripted({equal});
    const testing::ScopedSource scope(scripted);
    const auto verdicts = BatchVerify(fixed, equations);
    ASSERT_TRUE(verdicts.has_value());
    EXPECT_EQ(*verdicts, (std::vector<bool>{true, true}));
    EXPECT_TRUE(scripted.Exhausted());
  }
  const auto verdicts = BatchVerify(fixed, equations);
  ASSERT_TRUE(verdicts.has_value());
  EXPECT_EQ(*verdicts, (std::vector<bool>{false, false}));

  testing::FailingSource failing;
  const testing::ScopedSource scope(failing);
  EXPECT_FALSE(BatchVerify(fixed, equations).has_value());
}

}  // namespace
}  // namespace ovrin::ristretto255::msm
