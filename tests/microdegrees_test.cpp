// Degrees read exactly as micro-degrees: from their text digit by digit, and from a double as the
// shortest decimal that names it.
#include "ovrin/boxproof/microdegrees.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace ovrin::boxproof {
namespace {

constexpr std::int64_t kLat = 90'000'000;
constexpr std::int64_t kLon = 180'000'000;

TEST(Microdegrees, ExactEdgesAsWritten) {
  const struct {
    const char* text;
    std::int64_t limit;
    std::int64_t value;  // micro-degrees
  } taken[] = {
      {"1.5", kLat, 1'500'000},
      {"-0.000001", kLat, -1},
      {"180", kLon, 180'000'000},
      {"-180", kLon, -180'000'000},
      {"90.000000", kLat, 90'000'000},
      {"+1", kLat, 1'000'000},
      {"-0", kLat, 0},
      {"0", kLat, 0},
      {"48.856614", kLat, 48'856'614},
      {"-122.4783", kLon, -122'478'300},
      {".5", kLat, 500'000},
      {"5.", kLat, 5'000'000},
      {"0007.25", kLat, 7'250'000},
      {"0.1", kLat, 100'000},  // 0.1 has no double of its own; the digits do
      {"89.999999", kLat, 89'999'999},
  };
  for (const auto& c : taken) {
    SCOPED_TRACE(c.text);
    const auto value = ParseExactMicrodegrees(c.text, c.limit);
    ASSERT_TRUE(value.has_value()) << value.error().message;
    EXPECT_EQ(*value, c.value);
  }
  const struct {
    const char* text;
    std::int64_t limit;
    const char* message;
  } refused[] = {
      {"1.0000001", kLat, "has more than six decimals"},
      {"1.5000000", kLat, "has more than six decimals"},
      {"1e3", kLat, "is not a decimal number of degrees"},
      {"1E3", kLat, "is not a decimal number of degrees"},
      {" 1", kLat, "is not a decimal number of degrees"},
      {"1 ", kLat, "is not a decimal number of degrees"},
      {"", kLat, "is empty"},
      {"-", kLat, "is not a decimal number of degrees"},
      {".", kLat, "is not a decimal number of degrees"},
      {"+-1", kLat, "is not a decimal number of degrees"},
      {"1,5", kLat, "is not a decimal number of degrees"},
      {"0x10", kLat, "is not a decimal number of degrees"},
      {"nan", kLat, "is not a decimal number of degrees"},
      {"inf", kLat, "is not a decimal number of degrees"},
      {"\xd9\xa1", kLat, "is not a decimal number of degrees"},  // an Arabic-Indic one
      {"90.000001", kLat, "is outside [-90, 90]"},
      {"-90.000001", kLat, "is outside [-90, 90]"},
      {"180.000001", kLon, "is outside [-180, 180]"},
      {"91", kLat, "is outside [-90, 90]"},
      {"99999999999999999999999999", kLon, "is outside [-180, 180]"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    const auto value = ParseExactMicrodegrees(c.text, c.limit);
    ASSERT_FALSE(value.has_value()) << *value;
    EXPECT_EQ(value.error().message, c.message);
  }
}

TEST(Microdegrees, CoordinatesRoundToTheNearest) {
  const struct {
    const char* text;
    std::int64_t limit;
    std::int64_t value;
  } cases[] = {
      {"48.8584", kLat, 48'858'400},       {"1.0000004", kLat, 1'000'000},
      {"1.0000005", kLat, 1'000'001},  // halves away from zero
      {"-1.0000005", kLat, -1'000'001},    {"-1.00000049999999999999", kLat, -1'000'000},
      {"0.00000050000000000001", kLat, 1}, {"-0.0000004", kLat, 0},
      {"89.9999995", kLat, 90'000'000},    {"-179.99999951", kLon, -180'000'000},
      {"90.0000000000", kLat, 90'000'000}, {"1.9999999", kLat, 2'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = ParseRoundedMicrodegrees(c.text, c.limit);
    ASSERT_TRUE(value.has_value()) << value.error().message;
    EXPECT_EQ(*value, c.value);
  }
  // The range holds the value as written, not as rounded.
  for (const char* text : {"90.0000004", "-90.00000000001", "1e1", "12.5x", ""}) {
    EXPECT_FALSE(ParseRoundedMicrodegrees(text, kLat).has_value()) << text;
  }
  EXPECT_EQ(ParseRoundedMicrodegrees("90.0000004", kLat).error().message, "is outside [-90, 90]");
}

// Every micro-degree written the way printf writes an integer and six digits reads back as
// itself, and any digits after the sixth round it by the seventh alone.
TEST(Microdegrees, AgreeWithPrintfOverRandomValues) {
  std::mt19937_64 random(20261230);
  std::uniform_int_distribution<std::int64_t> anywhere(-kLon, kLon);
  for (int i = 0; i < 20000; ++i) {
    const std::int64_t value = anywhere(random);
    const std::int64_t magnitude = value < 0 ? -value : value;
    const int tail = static_cast<int>(random() % 1000);
    char exact[40], longer[48];
    (void)std::snprintf(exact, sizeof exact, "%s%" PRId64 ".%06" PRId64, value < 0 ? "-" : "",
                        magnitude / 1'000'000, magnitude % 1'000'000);
    (void)std::snprintf(longer, sizeof longer, "%s%03d", exact, tail);
    ASSERT_EQ(ParseExactMicrodegrees(exact, kLon).value(), value) << exact;
    const std::int64_t away = tail >= 500 && magnitude < kLon ? 1 : 0;
    if (magnitude == kLon && tail != 0) {
      ASSERT_FALSE(ParseRoundedMicrodegrees(longer, kLon).has_value()) << longer;
      continue;
    }
    ASSERT_EQ(ParseRoundedMicrodegrees(longer, kLon).value(), value + (value < 0 ? -away : away))
        << longer;
  }
}

// A double is taken as the decimal it prints as, so a value typed with at most six decimals is
// exact although its binary fraction is not, and rounding goes by those digits (halves away from
// zero, as the text's), not by the binary value's.
TEST(Microdegrees, DoublesAsTheDecimalTheyPrintAs) {
  const struct {
    double degrees;
    std::int64_t limit;
    std::int64_t rounded;
    std::int64_t exact;  // -1: refused, as having more than six decimals
  } cases[] = {
      {48.81, kLat, 48'810'000, 48'810'000},  // the binary value is 48.8100000000000022...
      {-122.4783, kLon, -122'478'300, -122'478'300},
      {180.0, kLon, 180'000'000, 180'000'000},
      {-90.0, kLat, -90'000'000, -90'000'000},
      {0.000001, kLat, 1, 1},
      {-0.0, kLat, 0, 0},
      {0.1 + 0.2, kLat, 300'000, -1},  // 0.30000000000000004
      {5e-7, kLat, 1, -1},             // 4.99999999999999977e-7 in binary; "0.0000005" rounds up
      {-5e-7, kLat, -1, -1},
      {4.9999999e-7, kLat, 0, -1},
      {1.0000005, kLat, 1'000'001, -1},
      {89.9999995, kLat, 90'000'000, -1},
      {5e-324, kLat, 0, -1},                               // the least subnormal: 324 decimals
      {48.858400000000003, kLat, 48'858'400, 48'858'400},  // the same double as 48.8584
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    const auto rounded = RoundedMicrodegrees(c.degrees, c.limit);
    ASSERT_TRUE(rounded.has_value()) << rounded.error().message;
    EXPECT_EQ(*rounded, c.rounded);
    const auto exact = ExactMicrodegrees(c.degrees, c.limit);
    if (c.exact == -1) {
      ASSERT_FALSE(exact.has_value()) << *exact;
      EXPECT_EQ(exact.error().message, "has more than six decimals");
    } else {
      ASSERT_TRUE(exact.has_value()) << exact.error().message;
      EXPECT_EQ(*exact, c.exact);
    }
  }
  const struct {
    double degrees;
    std::int64_t limit;
    const char* message;
  } refused[] = {
      {std::nan(""), kLat, "is not finite"},
      {std::numeric_limits<double>::infinity(), kLon, "is not finite"},
      {-std::numeric_limits<double>::infinity(), kLon, "is not finite"},
      {90.000001, kLat, "is outside [-90, 90]"},
      {-180.000001, kLon, "is outside [-180, 180]"},
      {std::numeric_limits<double>::max(), kLon, "is outside [-180, 180]"},
      {-std::numeric_limits<double>::max(), kLat, "is outside [-90, 90]"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.degrees);
    for (const auto& read :
         {RoundedMicrodegrees(c.degrees, c.limit), ExactMicrodegrees(c.degrees, c.limit)}) {
      ASSERT_FALSE(read.has_value()) << *read;
      EXPECT_EQ(read.error().message, c.message);
    }
  }
  // The range holds the value as written, not as rounded.
  EXPECT_EQ(RoundedMicrodegrees(90.0000004, kLat).error().message, "is outside [-90, 90]");
}

// Degrees gives the double nearest the micro-degrees, the one that printf's correctly rounded
// "%.6f" text reads back as, and both readings give the micro-degrees back.
TEST(Microdegrees, DegreesGoBackExactly) {
  std::mt19937_64 random(20270101);
  std::uniform_int_distribution<std::int64_t> anywhere(-kLon, kLon);
  std::vector<std::int64_t> values = {0, 1, -1, kLat, -kLat, kLon, -kLon, kLon - 1, 999'999};
  for (int i = 0; i < 20000; ++i) values.push_back(anywhere(random));
  for (const std::int64_t value : values) {
    const std::int64_t magnitude = value < 0 ? -value : value;
    char text[40];
    (void)std::snprintf(text, sizeof text, "%s%" PRId64 ".%06" PRId64, value < 0 ? "-" : "",
                        magnitude / 1'000'000, magnitude % 1'000'000);
    const double degrees = Degrees(value);
    ASSERT_EQ(degrees, std::strtod(text, nullptr)) << text;
    ASSERT_EQ(ExactMicrodegrees(degrees, kLon).value(), value) << text;
    ASSERT_EQ(RoundedMicrodegrees(degrees, kLon).value(), value) << text;
  }
}

}  // namespace
}  // namespace ovrin::boxproof
