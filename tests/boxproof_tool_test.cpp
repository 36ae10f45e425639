// The tool's side of the location box proofs: the box and context arguments.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "test_text.hpp"
#include "tool/boxproof.hpp"

namespace ovrin::tool {
namespace {

constexpr std::int64_t kLat = 90'000'000;
constexpr std::int64_t kLon = 180'000'000;

TEST(BoxArguments, BboxIsTheTwoRanges) {
  const auto box = ParseBbox("2.224122,48.815573,2.469760,48.902156");
  ASSERT_TRUE(box.has_value()) << box.error().message;
  const auto lat = ParseEdges("48.815573,48.902156", kLat);
  const auto lon = ParseEdges("2.224122,2.469760", kLon);
  ASSERT_TRUE(lat && lon);
  EXPECT_EQ(*box, (boxproof::Box{lat->first, lat->second, lon->first, lon->second}));
  EXPECT_EQ(*box, (boxproof::Box{48'815'573, 48'902'156, 2'224'122, 2'469'760}));
  EXPECT_TRUE(box->IsValid());

  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      {"1,2,3", "\"1,2,3\" is not WEST,SOUTH,EAST,NORTH"},
      {"1,2,3,4,5", "\"1,2,3,4,5\" is not WEST,SOUTH,EAST,NORTH"},
      {"-181,0,1,1", "\"-181\" is outside [-180, 180]"},
      {"0,-91,1,1", "\"-91\" is outside [-90, 90]"},
      // Equal edges are merely equal; only a west edge east of the east one would cross.
      {"1,0,1,1", "WEST 1 is not west of EAST 1"},
      {"0,0,0,1", "WEST 0 is not west of EAST 0"},
      {"1,0,0,1", "WEST 1 is not west of EAST 0 (a box cannot cross the antimeridian)"},
      {"0,1,1,0.999999", "SOUTH 1 is not south of NORTH 0.999999"},
      {"0, 0,1,1", "\" 0\" is not a decimal number of degrees"},
  };
  for (const auto& c : refused) {
    const auto refusedBox = ParseBbox(c.text);
    ASSERT_FALSE(refusedBox.has_value()) << c.text;
    EXPECT_EQ(refusedBox.error().message, c.message);
  }
  EXPECT_EQ(ParseEdges("1,2,3", kLat).error().message, "\"1,2,3\" is not MIN,MAX");
  // An argument in a message is shown as every input field is: cut to 40 characters, with its
  // control characters escaped.
  std::string cut = "\"";
  cut.append(40, '1').append("\"\u2026 is not MIN,MAX");
  EXPECT_EQ(ParseEdges(std::string(50, '1') + ",2,3", kLat).error().message, cut);
  EXPECT_EQ(ParseBbox("\x1b[2J,0,1,1").error().message,
            "\"\\x1b[2J\" is not a decimal number of degrees");
  EXPECT_EQ(ParseEdges("-0,0", kLat).error().message, "the minimum -0 is not below the maximum 0");
}

TEST(BoxArguments, ContextUpTo1024Bytes) {
  EXPECT_EQ(ReadContext(std::nullopt, std::nullopt).value(), std::vector<std::uint8_t>{});
  EXPECT_EQ(ReadContext(std::string("ab"), std::nullopt).value(),
            (std::vector<std::uint8_t>{'a', 'b'}));
  EXPECT_EQ(ReadContext(std::nullopt, std::string("00fFa0")).value(),
            (std::vector<std::uint8_t>{0x00, 0xff, 0xa0}));
  EXPECT_EQ(ReadContext(std::string(1024, 'x'), std::nullopt).value().size(), 1024U);
  EXPECT_EQ(ReadContext(std::nullopt, std::string(2048, '7')).value().size(), 1024U);
  EXPECT_EQ(ReadContext(std::string(1025, 'x'), std::nullopt).error().message,
            "--context: 1025 bytes, more than the 1024 a record can carry");
  EXPECT_EQ(ReadContext(std::nullopt, std::string(2050, '7')).error().message,
            "--context-hex: 1025 bytes, more than the 1024 a record can carry");
  EXPECT_EQ(ReadContext(std::nullopt, std::string("abc")).error().message,
            "--context-hex: an odd number of hexadecimal digits");
}

}  // namespace
}  // namespace ovrin::tool
