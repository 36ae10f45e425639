// The opening's line and the secret line as the constant-time codecs write and read them: every
// byte as an independent formatter (snprintf) writes it, buffers sized once, and the grammar's
// edges refused with the field that is wrong.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "ovrin/boxproof/boxproof.hpp"

namespace ovrin::boxproof {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The line as the format describes it, by snprintf.
std::string Expected(const Opening& o) {
  std::string hex[2];
  for (int side = 0; side < 2; ++side) {
    for (std::uint8_t b : side == 0 ? o.latBlinding : o.lonBlinding) {
      char two[3];
      (void)std::snprintf(two, sizeof two, "%02x", b);
      hex[side] += two;
    }
  }
  char line[400];
  (void)std::snprintf(line, sizeof line,
                      R"({"version":1,"kind":"box-opening","lat":%)" PRId64 R"(,"lon":%)" PRId64
                      R"(,"latBlinding":"%s","lonBlinding":"%s"})",
                      o.lat, o.lon, hex[0].c_str(), hex[1].c_str());
  return line;
}

Opening Make(std::int64_t lat, std::int64_t lon, std::mt19937_64& random) {
  Opening o;
  o.lat = lat;
  o.lon = lon;
  for (auto* blinding : {&o.latBlinding, &o.lonBlinding}) {
    for (std::uint8_t& b : *blinding) b = static_cast<std::uint8_t>(random());
  }
  return o;
}

TEST(BoxProofText, OpeningsAreWrittenAsSnprintfWritesThemInABufferOfTheirSize) {
  std::mt19937_64 random(7);
  const std::int64_t values[] = {
      0,        1,          -1,          9,          -9,        10,           -10,  99,   100,
      -999'999, 89'999'999, -90'000'000, 90'000'000, 1'000'000, -180'000'000, kMax, kMin, kMin + 1};
  for (std::int64_t lat : values) {
    for (std::int64_t lon : values) {
      const Opening o = Make(lat, lon, random);
      const std::string line = o.Serialize();
      ASSERT_EQ(line, Expected(o));
      // One allocation of the exact size: no buffer with the digits was given up on the way.
      EXPECT_EQ(line.capacity(), line.size()) << line;
    }
  }
  for (int i = 0; i < 2000; ++i) {
    // Values of every digit count, both signs.
    const auto lat = static_cast<std::int64_t>(random()) >> (random() % 64);
    const auto lon = static_cast<std::int64_t>(random()) >> (random() % 64);
    const Opening o = Make(lat, lon, random);
    ASSERT_EQ(o.Serialize(), Expected(o));
  }
}

TEST(BoxProofText, OpeningsAreReadBackAndEveryOtherSpellingIsRefused) {
  std::mt19937_64 random(8);
  for (int i = 0; i < 2000; ++i) {
    const auto bound = std::int64_t{999'999'999'999'999'999} >> (random() % 60);
    std::uniform_int_distribution<std::int64_t> value(-bound, bound);
    const Opening o = Make(value(random), value(random), random);
    const auto parsed = Opening::Parse(Expected(o));
    ASSERT_TRUE(parsed.has_value()) << Expected(o);
    EXPECT_EQ(parsed->lat, o.lat);
    EXPECT_EQ(parsed->lon, o.lon);
    EXPECT_EQ(parsed->latBlinding, o.latBlinding);
    EXPECT_EQ(parsed->lonBlinding, o.lonBlinding);
  }

  const std::string head = R"({"version":1,"kind":"box-opening","lat":)";
  const std::string blindings = R"(,"latBlinding":")" + std::string(64, 'a') +
                                R"(","lonBlinding":")" + std::string(62, '0') + R"(9f"})";
  const struct {
    std::string coordinates;  // between head and blindings
    const char* field;        // the one named as bad; nullptr: taken
  } cases[] = {
      {R"(-1,"lon":0)", nullptr},
      {R"(999999999999999999,"lon":-999999999999999999)", nullptr},
      {R"(1999999999999999999,"lon":0)", "lat"},  // 19 digits
      {R"(0,"lon":-1000000000000000000)", "lon"},
      {R"(01,"lon":0)", "lat"},
      {R"(-0,"lon":0)", "lat"},
      {R"(0,"lon":-0)", "lon"},
      {R"(0,"lon":00)", "lon"},
      {R"(+1,"lon":0)", "lat"},
      {R"(-,"lon":0)", "lat"},
      {R"(,"lon":0)", "lat"},
      {R"(1,"lon":)", "lon"},
      {R"(1,"lon":-)", "lon"},
      {R"(1 ,"lon":2)", "lon"},
      {R"(1,"lon": 2)", "lon"},
      {R"(1,"lon":2 )", "lon"},
      {R"(1,"lon":2-)", "lon"},
      {R"(1,"lat":2)", "lon"},
      {R"(1,"lon":2,"lon":3)", "lon"},
      {R"(1--2,"lon":3)", "lon"},
      {R"(1.5,"lon":3)", "lon"},
      {"1", "lon"},
      {"", "lat"},
  };
  for (const auto& c : cases) {
    std::string line = head;
    line.append(c.coordinates).append(blindings);
    SCOPED_TRACE(line);
    const auto parsed = Opening::Parse(line);
    if (c.field == nullptr) {
      EXPECT_TRUE(parsed.has_value()) << parsed.error().ToError().message;
      continue;
    }
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().reason, Reason::Format);
    EXPECT_EQ(parsed.error().message,
              std::string("not a record of the expected form: bad \"") + c.field + "\"");
  }
  // Where the blindings' keys are not where the line's length puts them, the coordinates' end
  // cannot be told apart from what follows them.
  const std::string whole = head + R"(1,"lon":2)" + blindings;
  for (const std::string& line :
       {whole + "x", whole.substr(0, whole.size() - 1),
        whole.substr(0, whole.size() - 30) + "0" + whole.substr(whole.size() - 30)}) {
    const auto parsed = Opening::Parse(line);
    ASSERT_FALSE(parsed.has_value()) << line;
    EXPECT_EQ(parsed.error().message,
              "not a record of the expected form: not one object ending the line")
        << line;
  }
}

TEST(BoxProofText, BlindingsTakeLowerCaseHexadecimalOnly) {
  const std::string line = R"({"version":1,"kind":"box-opening","lat":1,"lon":2,"latBlinding":")" +
                           std::string(64, '0') + R"(","lonBlinding":")" + std::string(64, '0') +
                           R"("})";
  const std::size_t lat = line.find("latBlinding") + 14, lon = line.find("lonBlinding") + 14;
  // Each digit's neighbours in ASCII, both cases, and a byte above ASCII.
  for (const char c : {'0', '9', 'a', 'f', '/', ':', '`', 'g', 'A', 'F', '@', 'G', '\xb0'}) {
    const bool taken = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    for (const std::size_t at : {lat, lat + 63, lon, lon + 33}) {
      std::string changed = line;
      changed[at] = c;
      const auto parsed = Opening::Parse(changed);
      ASSERT_EQ(parsed.has_value(), taken) << changed;
      if (!taken) {
        EXPECT_EQ(parsed.error().message,
                  at < lon ? "not a record of the expected form: bad \"latBlinding\""
                           : "not a record of the expected form: bad \"lonBlinding\"");
        continue;
      }
      const int nibble = c <= '9' ? c - '0' : c - 'a' + 10;
      const auto& bytes = at < lon ? parsed->latBlinding : parsed->lonBlinding;
      const std::size_t digit = at - (at < lon ? lat : lon);
      EXPECT_EQ(bytes[digit / 2], digit % 2 == 0 ? nibble << 4 : nibble) << changed;
    }
  }
}

}  // namespace
}  // namespace ovrin::boxproof
