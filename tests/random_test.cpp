#include "ovrin/platform/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "test_support.hpp"

namespace ovrin::random {
namespace {

bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(SystemSource, CompletesReadsLongerThanOneCall) {
  // getrandom(2) returns at most 32 MiB - 1 per call, so this takes at least two.
  std::vector<std::uint8_t> buffer(40u << 20, 0);
  ASSERT_TRUE(System().Fill(buffer).has_value());
  EXPECT_FALSE(AllZero(std::span(buffer).last(4096)));
  EXPECT_FALSE(AllZero(std::span(buffer).subspan((32u << 20) - 4096, 4096)));
}

TEST(SystemSource, ReplacementAndRestore) {
  testing::FailingSource failing;
  std::uint8_t byte;
  {
    testing::ScopedSource scoped(failing);
    EXPECT_EQ(&Current(), &failing);
    EXPECT_FALSE(Fill({&byte, 1}).has_value());
  }
  EXPECT_EQ(&Current(), &System());
  EXPECT_TRUE(Fill({&byte, 1}).has_value());
}

}  // namespace
}  // namespace ovrin::random
