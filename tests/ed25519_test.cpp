#include "ovrin/platform/ed25519.hpp"

#include <gmp.h>
#include <gtest/gtest.h>

#include <random>

#include "test_support.hpp"

namespace ovrin::ed25519 {
namespace {

using testing::kOrderDec;
using testing::LittleEndian32;

std::array<std::uint8_t, 32> OrderMinus(unsigned long k) {
  mpz_t v;
  mpz_init_set_str(v, kOrderDec, 10);
  mpz_sub_ui(v, v, k);
  auto out = LittleEndian32(v);
  mpz_clear(v);
  return out;
}

TEST(Ed25519Scalar, FromBytesOfAnyLengthMatchesGmp) {
  Group group;
  std::mt19937 rng(7);
  for (std::size_t len : {0, 1, 31, 32, 33, 63, 64, 65, 96, 97, 128, 200, 1000}) {
    for (int fill : {-1, 0xff}) {  // random bytes, then the largest value of that length
      std::vector<std::uint8_t> bytes(len);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(fill < 0 ? rng() : fill);
      EXPECT_EQ(group.ScalarFromBytes(bytes).Bytes(), testing::ReduceModOrder(bytes))
          << "length " << len;
    }
  }
}

TEST(Ed25519Point, BaseMultiplesAreExactAtTheEdges) {
  Group group;
  const Point identity;
  EXPECT_EQ(identity.Bytes()[0], 1);
  EXPECT_EQ(group.BaseMul(Scalar{}), identity);

  std::array<std::uint8_t, 32> b;
  b.fill(0x66);
  b[0] = 0x58;
  EXPECT_EQ(group.Base().Bytes(), b);
  EXPECT_EQ(group.BaseMul(group.ScalarFromBytes(std::vector<std::uint8_t>{1})), group.Base());

  // (l-1)B = -B: the same y, the sign bit of x flipped.
  const Point minusB = group.BaseMul(group.ScalarFromBytes(OrderMinus(1)));
  auto expected = b;
  expected[31] |= 0x80;
  EXPECT_EQ(minusB.Bytes(), expected);
  EXPECT_EQ(group.Add(minusB, group.Base()), identity);
  EXPECT_EQ(group.Sub(identity, group.Base()), minusB);

  // 2B + 3B = 5B, and adding the identity changes nothing.
  auto mul = [&](std::uint8_t k) { return group.BaseMul(group.ScalarFromBytes(std::vector{k})); };
  EXPECT_EQ(group.Add(mul(2), mul(3)), mul(5));
  EXPECT_EQ(group.Add(mul(5), identity), mul(5));
}

TEST(Ed25519Scalar, RandomScalarRejectsZeroAndValuesFromTheOrderUp) {
  Group group;
  auto vec = [](const std::array<std::uint8_t, 32>& a) { return std::vector(a.begin(), a.end()); };
  std::vector<std::uint8_t> zero(32, 0), order = vec(OrderMinus(0));
  std::vector<std::uint8_t> high(32, 0xff);  // 2^253 - 1 once the top three bits are cleared
  std::vector<std::uint8_t> last = vec(OrderMinus(1));
  last[31] |= 0xe0;  // bits above 252 are ignored, so this is l-1
  testing::ScriptedSource source({zero, order, high, last});
  testing::ScopedSource scoped(source);
  auto s = group.RandomScalar();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Bytes(), OrderMinus(1));
  EXPECT_TRUE(source.Exhausted());
}

TEST(Ed25519Scalar, RandomScalarReportsTheSourceFailure) {
  testing::FailingSource source;
  testing::ScopedSource scoped(source);
  auto s = Group{}.RandomScalar();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "test source: no entropy");
}

TEST(Ed25519Scalar, SystemDrawsAreReducedAndDistinct) {
  Group group;
  auto a = group.RandomScalar(), b = group.RandomScalar();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const auto* s : {&*a, &*b}) {
    EXPECT_FALSE(s->IsZero());
    EXPECT_EQ(group.ScalarFromBytes(s->Bytes()), *s);  // already below l
  }
}

}  // namespace
}  // namespace ovrin::ed25519
