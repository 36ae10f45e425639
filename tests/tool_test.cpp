// The tool's own parts: strict values, input lines, output forms and the progress text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "test_text.hpp"
#include "tool/input.hpp"
#include "tool/output.hpp"
#include "tool/progress.hpp"
#include "tool/values.hpp"

namespace ovrin::tool {
namespace {

TEST(ParseNumber, TakesDecimalNumbersOnly) {
  for (const char* text : {"12.5", "-122.4783", "+3", "0", "-0", "1e2", "1E-2", ".5", "5.",
                           "-.25e+1", "00012", "1e-400"}) {
    auto value = ParseNumber(text);
    ASSERT_TRUE(value.has_value()) << text << ": " << value.error().message;
    EXPECT_EQ(*value, std::strtod(text, nullptr)) << text;
    EXPECT_EQ(std::signbit(*value), text[0] == '-') << text;
  }
  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      {"", "empty value"},
      {"12.5x", "\"12.5x\" is not a decimal number"},
      {"nan", "\"nan\" is not a decimal number"},
      {"NaN", "\"NaN\" is not a decimal number"},
      {"inf", "\"inf\" is not a decimal number"},
      {"-infinity", "\"-infinity\" is not a decimal number"},
      {"0x10", "\"0x10\" is not a decimal number"},
      {" 1", "\" 1\" is not a decimal number"},
      {"1 ", "\"1 \" is not a decimal number"},
      {"1e", "\"1e\" is not a decimal number"},
      {"e5", "\"e5\" is not a decimal number"},
      {".", "\".\" is not a decimal number"},
      {"-", "\"-\" is not a decimal number"},
      {"+-1", "\"+-1\" is not a decimal number"},
      {"1,5", "\"1,5\" is not a decimal number"},
      {"1e400", "\"1e400\" is out of range"},
      {"-1e400", "\"-1e400\" is out of range"},
  };
  for (const auto& c : refused) {
    auto value = ParseNumber(c.text);
    ASSERT_FALSE(value.has_value()) << c.text;
    EXPECT_EQ(value.error().message, c.message);
  }
}

TEST(ParseCoordinate, RangesIncludeTheirEnds) {
  for (const char* lat : {"90", "-90", "0", "-0.0"}) EXPECT_TRUE(ParseLatitude(lat)) << lat;
  for (const char* lon : {"180", "-180", "-122.4783"}) EXPECT_TRUE(ParseLongitude(lon)) << lon;
  EXPECT_EQ(ParseLatitude("90.0000001").error().message, "90.0000001 is outside [-90, 90]");
  EXPECT_EQ(ParseLatitude("-91").error().message, "-91 is outside [-90, 90]");
  EXPECT_EQ(ParseLongitude("180.5").error().message, "180.5 is outside [-180, 180]");
  EXPECT_EQ(ParseLongitude("-1e3").error().message, "-1000 is outside [-180, 180]");
  EXPECT_EQ(ParseLongitude("x").error().message, "\"x\" is not a decimal number");
  EXPECT_EQ(ParsePrecision("100"), 100.0);
  EXPECT_EQ(ParsePrecision("0").error().message, "0 is not greater than zero");
  EXPECT_EQ(ParsePrecision("-0").error().message, "-0 is not greater than zero");
}

TEST(ParseInteger, WholeNumbersWithinBounds) {
  EXPECT_EQ(ParseInteger("64", 64, 4096), 64);
  EXPECT_EQ(ParseInteger("+4096", 64, 4096), 4096);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(ParseInteger("9223372036854775807", 1, kMax), kMax);
  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      {"63", "\"63\" is less than 64"},
      {"4097", "\"4097\" is more than 4096"},
      {"-1", "\"-1\" is less than 64"},
      {"99999999999999999999", "\"99999999999999999999\" is more than 4096"},
      {"-99999999999999999999", "\"-99999999999999999999\" is less than 64"},
      {"", "empty value"},
      {"256.0", "\"256.0\" is not a whole number"},
      {"1e3", "\"1e3\" is not a whole number"},
      {"+-1", "\"+-1\" is not a whole number"},
      {"-", "\"-\" is not a whole number"},
      {"0x100", "\"0x100\" is not a whole number"},
      {"256 ", "\"256 \" is not a whole number"},
  };
  for (const auto& c : refused) {
    auto value = ParseInteger(c.text, 64, 4096);
    ASSERT_FALSE(value.has_value()) << c.text;
    EXPECT_EQ(value.error().message, c.message);
  }
}

TEST(ParseCoordinateLine, TheThreeFormsAndSkippedLines) {
  const struct {
    const char* line;
    double lat, lon;
  } accepted[] = {
      {"48.8584,2.2945", 48.8584, 2.2945},
      {"48.8584 2.2945", 48.8584, 2.2945},
      {" 48.8584 ,\t-2.2945 ", 48.8584, -2.2945},
      {"-33.8568\t\t151.2153", -33.8568, 151.2153},
      {R"({"lat":-33.8568,"lon":151.2153})", -33.8568, 151.2153},
      {R"( { "name": "tower", "lon": 2, "lat": 48 } )", 48, 2},
      {R"({"lat":90,"lon":-180})", 90, -180},
  };
  for (const auto& c : accepted) {
    auto parsed = ParseCoordinateLine(c.line);
    ASSERT_TRUE(parsed.has_value()) << c.line << ": " << parsed.error().message;
    ASSERT_TRUE(parsed->has_value()) << c.line;
    EXPECT_EQ((*parsed)->lat, c.lat) << c.line;
    EXPECT_EQ((*parsed)->lon, c.lon) << c.line;
  }
  for (const char* line : {"", "   ", "\t", "#", "# 1,2", "   # note"}) {
    auto parsed = ParseCoordinateLine(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    EXPECT_FALSE(parsed->has_value()) << line;
  }
  const struct {
    const char* line;
    const char* message;
  } refused[] = {
      {"48.8584", "expected LAT,LON, LAT LON or a JSON object"},
      {"48.8584,", "longitude: empty value"},
      {",2", "latitude: empty value"},
      {"1,2,3", "longitude: \"2,3\" is not a decimal number"},
      {"1 2 3", "longitude: \"2 3\" is not a decimal number"},
      {"12.5x,3", "latitude: \"12.5x\" is not a decimal number"},
      {"nan 3", "latitude: \"nan\" is not a decimal number"},
      {"91,0", "latitude: 91 is outside [-90, 90]"},
      {"0,-180.01", "longitude: -180.01 is outside [-180, 180]"},
      {"1;2", "expected LAT,LON, LAT LON or a JSON object"},
      {R"({"lat":1})", "no \"lon\""},
      {R"({"lon":1})", "no \"lat\""},
      {R"({"lat":"1","lon":2})", "\"lat\" is not a number"},
      {R"({"lat":1,"lon":null})", "\"lon\" is not a number"},
      {R"({"lat":1,"lon":2} x)", "not a JSON object"},
      {R"({"lat":1e400,"lon":2})", "not a JSON object"},
      {R"({"lat":100,"lon":2})", "latitude: 100 is outside [-90, 90]"},
      {"{lat:1,lon:2}", "not a JSON object"},
  };
  for (const auto& c : refused) {
    auto parsed = ParseCoordinateLine(c.line);
    ASSERT_FALSE(parsed.has_value()) << c.line;
    EXPECT_EQ(parsed.error().message, c.message) << c.line;
  }
}

TEST(ParseRecordLine, TheTwoEncodingsOfARecord) {
  const std::string key(64, 'a'), commitment = std::string("0F").append(62, '1');
  auto parsed = ParseRecordLine(R"({"publicKey":")" + key + R"(","locationCommitment":")" +
                                commitment + R"(","zkpProof":"1|2"})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  ASSERT_TRUE(parsed->has_value());
  EXPECT_EQ(testing::Hex((*parsed)->publicKey), key);
  EXPECT_EQ(testing::Hex((*parsed)->locationCommitment), std::string("0f").append(62, '1'));
  EXPECT_FALSE(ParseRecordLine("  # a comment")->has_value());

  const struct {
    std::string line;
    const char* message;
  } refused[] = {
      {"not json", "not a JSON object"},
      {"[1,2]", "not a JSON object"},
      {R"({"locationCommitment":")" + key + "\"}", "no \"publicKey\""},
      {R"({"publicKey":")" + key + "\"}", "no \"locationCommitment\""},
      {R"({"publicKey":1,"locationCommitment":")" + key + "\"}", "\"publicKey\" is not a string"},
      {R"({"publicKey":")" + key.substr(2) + R"(","locationCommitment":")" + key + "\"}",
       "publicKey: expected 64 hexadecimal digits, got 62"},
      {R"({"publicKey":")" + key + R"(","locationCommitment":"z)" + key.substr(1) + "\"}",
       "locationCommitment: not a hexadecimal digit at position 1"},
  };
  for (const auto& c : refused) {
    auto record = ParseRecordLine(c.line);
    ASSERT_FALSE(record.has_value()) << c.line;
    EXPECT_EQ(record.error().message, c.message) << c.line;
  }
}

// The lines of a pipe fed by a thread, as standard input is read when it is not a file.
std::vector<std::string> ReadPipe(const std::string& text, std::uint64_t& lastNumber) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n =
          ::write(fds[1], text.data() + done, std::min<std::size_t>(7000, text.size() - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  Lines lines(fds[0], "pipe");
  EXPECT_EQ(lines.CountUnskipped(), std::nullopt);
  std::vector<std::string> read;
  for (;;) {
    auto line = lines.Next();
    if (!line || !*line) break;
    read.push_back(**line);
  }
  writer.join();
  ::close(fds[0]);
  lastNumber = lines.Number();
  return read;
}

TEST(Lines, SplitsAtLineBreaksAcrossReads) {
  const std::string longLine(200000, 'x');  // longer than one read
  std::uint64_t number = 0;
  EXPECT_EQ(ReadPipe("a\r\n\nb\n" + longLine + "\nlast", number),
            (std::vector<std::string>{"a", "", "b", longLine, "last"}));
  EXPECT_EQ(number, 5U);
  EXPECT_EQ(ReadPipe("", number), std::vector<std::string>{});
  EXPECT_EQ(ReadPipe("\n", number), std::vector<std::string>{""});
}

TEST(Lines, AFileIsReadWholeAndCounted) {
  const auto path =
      std::filesystem::temp_directory_path() / ("ovrin-lines-" + std::to_string(::getpid()));
  std::ofstream(path) << "# coordinates\n1,2\n\n3 4\r\n  # more\n{\"lat\":5,\"lon\":6}";
  auto lines = Lines::Open(path.string());
  ASSERT_TRUE(lines.has_value()) << lines.error().message;
  EXPECT_EQ(lines->CountUnskipped(), 3U);
  ASSERT_EQ(lines->Next().value_or(std::nullopt), std::optional<std::string>("# coordinates"));
  ASSERT_EQ(lines->Next().value_or(std::nullopt), std::optional<std::string>("1,2"));
  EXPECT_EQ(lines->CountUnskipped(), 2U);
  EXPECT_EQ(lines->Number(), 2U);
  EXPECT_EQ(lines->Name(), path.string());
  std::filesystem::remove(path);

  auto missing = Lines::Open(path.string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "cannot open " + path.string() + ": No such file or directory");
  // A directory opens but cannot be read.
  auto directory = Lines::Open("/");
  ASSERT_TRUE(directory.has_value());
  auto line = directory->Next();
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().message, "cannot read /: Is a directory");
}

TEST(Output, TheRecordCellAndCheckForms) {
  AddressInfo info;
  for (int i = 0; i < 32; ++i) {
    info.PublicKey += static_cast<char>(i);
    info.LocationCommitment += static_cast<char>(255 - i);
  }
  info.ZKPProof = "1f|0";
  EXPECT_EQ(
      RecordJson(info),
      R"({"publicKey":"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",)"
      R"("locationCommitment":"fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0efeeedecebeae9e8e7e6e5e4e3e2e1e0",)"
      R"("zkpProof":"1f|0"})"
      "\n");
  EXPECT_EQ(CheckJson(info.PublicKey, false),
            R"({"publicKey":"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",)"
            R"("match":false})"
            "\n");
  EXPECT_EQ(RecordDump(info).substr(0, 57),
            "Successfully generated a valid NetworkAddress with ZKP.\n(");

  const SafeLatitudeLongitude demo{std::vector<std::int64_t>{42101, -107703}};
  EXPECT_EQ(CellJson(demo), R"({"cell":[42101,-107703],"bytes":"[42101,-107703]",)"
                            R"("text":"[42101 -107703]","locationPoint":")" +
                                std::string(testing::kDemoLocationPoint) + "\"}\n");
}

TEST(Output, WriteReportsTheStreamAndTheError) {
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  const Status written = Output(full, "standard output").Write("x\n");
  ::close(full);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "cannot write to standard output: No space left on device");
}

TEST(ProgressText, DoneTotalRateAndTimeLeft) {
  EXPECT_EQ(ProgressText(0, 2000, 0), "0/2000 addresses");
  EXPECT_EQ(ProgressText(500, 2000, 2), "500/2000 addresses, 250.0/s, 0:06 left");
  EXPECT_EQ(ProgressText(2000, 2000, 8), "2000/2000 addresses, 250.0/s, 0:00 left");
  EXPECT_EQ(ProgressText(1, 10000, 1), "1/10000 addresses, 1.0/s, 2:46:39 left");
  EXPECT_EQ(ProgressText(30, std::nullopt, 4), "30 addresses, 7.5/s");
  EXPECT_EQ(ProgressText(3, std::nullopt, 0), "3 addresses");
}

std::string Drawn(int fd) {
  std::string drawn;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) drawn.append(buffer, n);
  return drawn;
}

TEST(Progress, WithoutATotalFromTheSecondRecordOn) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Progress progress(fds[1], true, std::nullopt);
    progress.Update(1);
    progress.Update(2);
  }
  ::close(fds[1]);
  const std::string drawn = Drawn(fds[0]);
  ::close(fds[0]);
  EXPECT_EQ(drawn.rfind("\r2 addresses, ", 0), 0U) << drawn;
}

TEST(Progress, DrawsInPlaceAndClearsOnlyWhenEnabled) {
  for (const bool enabled : {false, true}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
      Progress progress(fds[1], enabled, 3);
      progress.Update(3);  // the total is always drawn
    }                      // and cleared
    ::close(fds[1]);
    const std::string drawn = Drawn(fds[0]);
    ::close(fds[0]);
    if (!enabled) {
      EXPECT_EQ(drawn, "");
      continue;
    }
    // Each drawing starts with a return; the last covers the longest with blanks.
    std::vector<std::string> drawings;
    for (std::size_t at = 0; at < drawn.size();) {
      const std::size_t next = std::min(drawn.find('\r', at + 1), drawn.size());
      drawings.push_back(drawn.substr(at, next - at));
      at = next;
    }
    ASSERT_EQ(drawings.size(), 4U) << drawn;
    EXPECT_EQ(drawings[0], "\r0/3 addresses");
    EXPECT_EQ(drawings[1].rfind("\r3/3 addresses, ", 0), 0U) << drawings[1];
    EXPECT_EQ(drawings[2], std::string("\r").append(drawings[1].size() - 1, ' '));
    EXPECT_EQ(drawings[3], "\r");
  }
}

}  // namespace
}  // namespace ovrin::tool
