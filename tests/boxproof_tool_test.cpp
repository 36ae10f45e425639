// The tool's side of the location box proofs: degrees read exactly as micro-degrees, the box and
// context arguments, and the secret file's line.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>

#include "test_text.hpp"
#include "tool/box_secret.hpp"
#include "tool/boxproof.hpp"
#include "tool/microdegrees.hpp"

namespace ovrin::tool {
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
      {"1,0,1,1", "WEST 1 is not west of EAST 1 (a box cannot cross the antimeridian)"},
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

// A secret line written by hand: the scalar 2, its public key 2·B from libsodium, and an
// opening.
std::string HandWrittenSecret() {
  unsigned char two[32] = {2}, publicKey[32];
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(publicKey, two), 0);
  return R"({"version":1,"kind":"box-secret","publicKey":")" +
         testing::Hex(std::span<const std::uint8_t>(publicKey, 32)) + R"(","secretKey":"02)" +
         std::string(62, '0') +
         R"(","opening":{"version":1,"kind":"box-opening","lat":-1,"lon":180000000,)"
         R"("latBlinding":"01)" +
         std::string(62, '0') + R"(","lonBlinding":")" + std::string(62, '0') + R"(07"}})";
}

TEST(BoxSecret, ReadsAndWritesOneByteForm) {
  const std::string line = HandWrittenSecret();
  const auto secret = BoxSecret::Parse(line);
  ASSERT_TRUE(secret.has_value()) << secret.error().message;
  EXPECT_EQ(secret->secretKey.Bytes()[0], 2);
  EXPECT_EQ(secret->opening.lat, -1);
  EXPECT_EQ(secret->opening.lon, 180'000'000);
  EXPECT_EQ(secret->opening.latBlinding[0], 1);
  EXPECT_EQ(secret->opening.lonBlinding[31], 7);
  SecretText written;
  secret->AppendLine(written);
  EXPECT_EQ(written.View(), line + "\n");

  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = line;
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string publicKey = line.substr(line.find("publicKey") + 12, 64);
  std::string upper = publicKey;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string order = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  const struct {
    std::string line;
    const char* message;
  } refused[] = {
      {line + " ", "not a secret line of version 1"},
      {line.substr(0, line.size() - 1), "opening: Format: "},
      {replaced(R"("version":1)", R"("version":2)"), "not a secret line of version 1"},
      {replaced("box-secret", "box-opening"), "not a secret line of version 1"},
      {replaced(publicKey, upper), "not a secret line of version 1"},
      {replaced(R"("secretKey":"02)", R"("secretKey":"03)"),
       "the secret key is not the public key's"},
      {replaced(R"("secretKey":"02)" + std::string(62, '0'), R"("secretKey":")" + order),
       "the secret key is not a scalar below the order"},
      {replaced(R"("secretKey":"02)", R"("secretKey":"00)"),
       "the secret key is not a scalar below the order"},
      {replaced(R"("lat":-1)", R"("lat":-01)"),
       "opening: Format: not a record of the expected form: bad \"lat\""},
      {replaced(R"("latBlinding":"01)" + std::string(62, '0'), R"("latBlinding":")" + order),
       "opening: Scalar: a blinding is not below the group order"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.line);
    const auto parsed = BoxSecret::Parse(c.line);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message.substr(0, std::string(c.message).size()), c.message);
  }
}

}  // namespace
}  // namespace ovrin::tool
