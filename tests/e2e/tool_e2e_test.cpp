// Runs the built ovrin-tool as a user does: arguments, standard input, files, a terminal, and
// reads what it writes. JSON is read back by Python's json module, an independent parser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "../test_support.hpp"
#include "../test_text.hpp"
#include "ovrin/common/latlon.hpp"
#include "process.hpp"
#include "tool_run.hpp"

namespace {

using ovrin::testing::Bytes;
using ovrin::testing::Execute;
using ovrin::testing::Hex;
using ovrin::testing::kDemoLocationPoint;
using ovrin::testing::kNoSmallDisk;
using ovrin::testing::LauncherWords;
using ovrin::testing::Lines;
using ovrin::testing::Outcome;
using ovrin::testing::Python;
using ovrin::testing::Slurp;
using ovrin::testing::Tool;
using ovrin::testing::Unquote;

// commitment - publicKey by libsodium, in hexadecimal; "invalid" when it refuses.
std::string Difference(const std::string& publicKey, const std::string& commitment) {
  unsigned char difference[32];
  if (publicKey.size() != 32 || commitment.size() != 32 ||
      crypto_core_ed25519_sub(difference, reinterpret_cast<const unsigned char*>(commitment.data()),
                              reinterpret_cast<const unsigned char*>(publicKey.data())) != 0) {
    return "invalid";
  }
  return Hex(difference);
}

// The cell's JSON bytes times B, from libsodium: those bytes are at most 17 long, below l, so
// they are the scalar as they stand.
std::string ExpectedLocationPoint(double lat, double lon) {
  const auto bytes = ovrin::ConvertToPrecisionGrid(lat, lon, 100)->Bytes();
  unsigned char scalar[32] = {}, point[32];
  std::copy(bytes->begin(), bytes->end(), scalar);
  (void)crypto_scalarmult_ed25519_base_noclamp(point, scalar);
  return Hex(point);
}

// The record lines that generate writes, checked by Python: exactly the three keys in their
// order, two encodings of 64 lower-case hex digits, the proof as two hex numbers. Returns the
// (publicKey, locationCommitment) bytes of each.
std::vector<std::pair<std::string, std::string>> ReadRecords(const std::string& out) {
  const Outcome python = Python(
      "for o in objects:\n"
      "  assert [k for k, v in o] == ['publicKey', 'locationCommitment', 'zkpProof'], o\n"
      "  d = dict(o)\n"
      "  for k in ('publicKey', 'locationCommitment'):\n"
      "    assert isinstance(d[k], str) and re.fullmatch('[0-9a-f]{64}', d[k]), d[k]\n"
      "  assert re.fullmatch('(0|[1-9a-f][0-9a-f]*)[|](0|[1-9a-f][0-9a-f]*)', d['zkpProof'])\n"
      "  print(d['publicKey'], d['locationCommitment'])\n",
      out);
  EXPECT_EQ(python.status, 0) << python.err;
  EXPECT_TRUE(out.empty() || out.back() == '\n');
  std::vector<std::pair<std::string, std::string>> records;
  for (const std::string& line : Lines(python.out)) {
    records.emplace_back(Bytes(line.substr(0, 64)), Bytes(line.substr(65)));
  }
  EXPECT_EQ(records.size(), Lines(out).size());
  return records;
}

TEST(ToolGenerate, JsonLinesOfTheRecordsKeys) {
  const Outcome run = Tool({"generate", "--lat", "37.8199", "--lon", "-122.4783", "--count", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // no terminal, no progress
  const auto records = ReadRecords(run.out);
  ASSERT_EQ(records.size(), 3U);
  for (const auto& [publicKey, commitment] : records) {
    EXPECT_EQ(Difference(publicKey, commitment), kDemoLocationPoint);
  }
  EXPECT_NE(records[0].first, records[1].first);
  EXPECT_NE(records[1].first, records[2].first);

  // The size of the proof's prime passes through: both values lie below a 64-bit prime.
  const Outcome small = Tool({"generate", "--lat", "1", "--lon", "2", "--bits", "64"});
  ASSERT_EQ(small.status, 0) << small.err;
  EXPECT_TRUE(std::regex_search(small.out,
                                std::regex(R"re("zkpProof":"[0-9a-f]{1,16}\|[0-9a-f]{1,16}")re")))
      << small.out;
}

// The report's lines with what changes from run to run (address, bytes, proof) taken out.
std::vector<std::string> Shape(const std::vector<std::string>& lines) {
  std::vector<std::string> shape;
  for (const std::string& line : lines) {
    std::string s = std::regex_replace(line, std::regex(R"(\(0x[0-9a-f]+\))"), "(ADDRESS)");
    s = std::regex_replace(s, std::regex(R"(\(len=\d+\) ".*"(,?)$)"), "(len=N) TEXT$1");
    shape.push_back(s);
  }
  return shape;
}

TEST(ToolGenerate, DumpIsWhatTheProgramWrites) {
  const Outcome program = Execute({.program = OVRIN_PROGRAM});
  ASSERT_EQ(program.status, 0) << program.err;
  const Outcome run = Tool(
      {"generate", "--format", "dump", "--lat", "37.8199", "--lon", "-122.4783", "--count", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 12U) << run.out;
  const auto expected = Shape(Lines(program.out));
  ASSERT_EQ(expected.size(), 6U);
  for (std::size_t record = 0; record < 2; ++record) {
    const auto first = std::next(lines.begin(), static_cast<std::ptrdiff_t>(6 * record));
    const std::vector<std::string> block(first, std::next(first, 6));
    EXPECT_EQ(Shape(block), expected) << "record " << record;
    const auto quoted = [&](std::size_t i) {
      const std::string& line = block[i];
      const std::size_t open = line.find('"');
      return Unquote(std::string_view(line).substr(open, line.size() - 1 - open));
    };
    const auto publicKey = quoted(2), commitment = quoted(3);
    ASSERT_TRUE(publicKey && commitment) << block[2] << "\n" << block[3];
    EXPECT_EQ(Difference(*publicKey, *commitment), kDemoLocationPoint);
  }
}

TEST(ToolCheck, RoundTripMatchesAndANeighbouringCellDoesNot) {
  const Outcome made = Tool({"generate", "--lat", "48.8584", "--lon", "2.2945", "--count", "4"});
  ASSERT_EQ(made.status, 0) << made.err;
  const auto records = ReadRecords(made.out);
  ASSERT_EQ(records.size(), 4U);
  const auto expect = [&](bool match) {
    std::string lines;
    for (const auto& record : records) {
      lines += R"({"publicKey":")" + Hex(record.first) + R"(","match":)" +
               (match ? "true" : "false") + "}\n";
    }
    return lines;
  };

  const Outcome same = Tool({"check", "--lat", "48.8584", "--lon", "2.2945"}, made.out);
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, expect(true));
  // Another coordinate in the same cell, then the cell north of it (0.001 degrees: 111 m).
  EXPECT_EQ(Tool({"check", "--lat", "48.85843", "--lon", "2.2944"}, made.out).out, expect(true));
  const Outcome north = Tool({"check", "--lat", "48.8594", "--lon", "2.2945"}, made.out);
  EXPECT_EQ(north.status, 1) << north.err;
  EXPECT_EQ(north.out, expect(false));

  // One match among others is not enough: any mismatch gives 1.
  const Outcome mixed = Tool({"check", "--lat", "48.8584", "--lon", "2.2945"},
                             made.out + Tool({"generate", "--lat", "0", "--lon", "0"}).out);
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(Lines(mixed.out).size(), 5U);

  // One record as arguments.
  const std::string key = Hex(records[0].first), commitment = Hex(records[0].second);
  const Outcome one = Tool({"check", "--lat", "48.8584", "--lon", "2.2945", "--public-key", key,
                            "--commitment", commitment});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, R"({"publicKey":")" + key +
                         R"(","match":true})"
                         "\n");
  const Outcome other = Tool({"check", "--lat", "48.8584", "--lon", "2.2925", "--public-key", key,
                              "--commitment", commitment});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.out, R"({"publicKey":")" + key +
                           R"(","match":false})"
                           "\n");
}

// Nothing read is nothing shown to match: `generate ... | check ...` fails when generate did.
TEST(ToolCheck, NoRecordReadIsNoMatch) {
  for (const char* input : {"", "\n# nothing here\n  \n", "\xEF\xBB\xBF"}) {
    const Outcome run = Tool({"check", "--lat", "1", "--lon", "2"}, input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ovrin-tool: no record read\n");
    EXPECT_EQ(run.out, "");
  }
}

// A UTF-8 byte order mark at the start of an input, as some editors write, is skipped by both
// readers: coordinates from a file or a pipe, and records.
TEST(ToolInput, AByteOrderMarkAtTheStartIsSkipped) {
  const std::string mark = "\xEF\xBB\xBF";
  const auto path =
      std::filesystem::temp_directory_path() / ("ovrin-tool-mark-" + std::to_string(::getpid()));
  std::ofstream(path) << mark << "# places\n48.8584,2.2945\n";
  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file" : "standard input");
    const Outcome made = fromFile ? Tool({"generate", "--input", path.string()})
                                  : Tool({"generate", "--input", "-"}, mark + "48.8584 2.2945\n");
    ASSERT_EQ(made.status, 0) << made.err;
    const auto records = ReadRecords(made.out);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(Difference(records[0].first, records[0].second),
              ExpectedLocationPoint(48.8584, 2.2945));
    const Outcome checked = Tool({"check", "--lat", "48.8584", "--lon", "2.2945"}, mark + made.out);
    EXPECT_EQ(checked.status, 0) << checked.err;
  }
  std::filesystem::remove(path);
}

TEST(ToolCell, DemonstrationCellAndItsLocationPoint) {
  const std::string expected =
      std::string(
          R"({"cell":[42101,-107703],"bytes":"[42101,-107703]","text":"[42101 -107703]",)") +
      R"("locationPoint":")" + kDemoLocationPoint + "\"}\n";
  for (const auto& args :
       {std::vector<std::string>{"cell", "--lat", "37.8199", "--lon", "-122.4783"},
        std::vector<std::string>{"cell", "--lat=37.8199", "--lon=-122.4783"},
        std::vector<std::string>{"cell", "--lon", "-122.4783", "--lat", "37.8199", "--precision",
                                 "100"}}) {
    const Outcome run = Tool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
  }
  const Outcome python = Python(
      "[o] = objects\n"
      "assert [k for k, v in o] == ['cell', 'bytes', 'text', 'locationPoint'], o\n"
      "d = dict(o)\n"
      "assert d['cell'] == [42101, -107703] and d['bytes'] == '[42101,-107703]', d\n"
      "assert d['text'] == '[42101 -107703]', d\n"
      "print(d['locationPoint'])\n",
      expected);
  EXPECT_EQ(python.status, 0) << python.err;
  EXPECT_EQ(python.out, std::string(kDemoLocationPoint) + "\n");

  const Outcome metre =
      Tool({"cell", "--lat", "37.8199", "--lon", "-122.4783", "--precision", "1"});
  EXPECT_EQ(metre.out.rfind(R"({"cell":[4210107,-10770285],"bytes":"[4210107,-10770285]")", 0), 0U)
      << metre.out;
}

// A record line for the cell [latIndex, lonIndex] made with libsodium alone, under a fixed
// private key: any cell, also one that no coordinate on Earth gives.
std::string RecordLineOfCell(std::int64_t latIndex, std::int64_t lonIndex) {
  const std::string json = "[" + std::to_string(latIndex) + "," + std::to_string(lonIndex) + "]";
  unsigned char k[32] = {7}, s[32] = {}, sum[32], publicKey[32], commitment[32];
  std::copy(json.begin(), json.end(), s);
  crypto_core_ed25519_scalar_add(sum, k, s);
  (void)crypto_scalarmult_ed25519_base_noclamp(publicKey, k);
  (void)crypto_scalarmult_ed25519_base_noclamp(commitment, sum);
  return R"({"publicKey":")" + Hex(publicKey) + R"(","locationCommitment":")" + Hex(commitment) +
         "\"}\n";
}

std::vector<std::int64_t> CellOf(double lat, double lon) {
  return ovrin::ConvertToPrecisionGrid(lat, lon, 100)
      ->indices.value_or(std::vector<std::int64_t>{});
}

TEST(ToolLocate, FindsTheCellOfEveryRecordInOrder) {
  const std::vector<std::pair<double, double>> coordinates = {
      {48.8584, 2.2945}, {90, 180}, {-90, -180}, {0, 180}, {0, -180}, {-33.8568, 151.2153}};
  std::string places;
  for (const auto& [lat, lon] : coordinates) {
    places += std::to_string(lat) + "," + std::to_string(lon) + "\n";
  }
  const Outcome made = Tool({"generate", "--input", "-", "--bits", "64"}, places);
  ASSERT_EQ(made.status, 0) << made.err;
  const auto records = ReadRecords(made.out);
  ASSERT_EQ(records.size(), coordinates.size());
  // Under a memory checker or a sanitizer every run builds the table many times slower: one run.
  const std::vector<std::string> jobs = LauncherWords().empty() && !ovrin::testing::kSanitizedBuild
                                            ? std::vector<std::string>{"1", "4"}
                                            : std::vector<std::string>{"4"};
  for (const std::string& n : jobs) {
    SCOPED_TRACE("--jobs " + n);
    const Outcome run = Tool({"locate", "--jobs", n}, made.out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Outcome python = Python(
        "for o in objects:\n"
        "  assert [k for k, v in o] == ['publicKey', 'cell', 'lat', 'lon'], o\n"
        "  d = dict(o)\n"
        "  assert all(type(i) is int for i in d['cell']) and len(d['cell']) == 2, d\n"
        "  print(d['publicKey'], d['cell'][0], d['cell'][1], repr(float(d['lat'])),\n"
        "        repr(float(d['lon'])))\n",
        run.out);
    ASSERT_EQ(python.status, 0) << python.err;
    const auto lines = Lines(python.out);
    ASSERT_EQ(lines.size(), records.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::istringstream fields(lines[i]);
      std::string publicKey, lat, lon;
      std::int64_t latIndex = 0, lonIndex = 0;
      fields >> publicKey >> latIndex >> lonIndex >> lat >> lon;
      EXPECT_EQ(publicKey, Hex(records[i].first)) << "record " << i;
      const auto expected = CellOf(coordinates[i].first, coordinates[i].second);
      EXPECT_EQ((std::vector<std::int64_t>{latIndex, lonIndex}), expected) << "record " << i;
      // The coordinate given lies on Earth, in that cell.
      const double centreLat = std::stod(lat), centreLon = std::stod(lon);
      EXPECT_LE(std::abs(centreLat), 90);
      EXPECT_LE(std::abs(centreLon), 180);
      EXPECT_EQ(CellOf(centreLat, centreLon), expected) << lines[i];
    }
  }
}

TEST(ToolLocate, ARecordWithoutACellGetsItsReason) {
  const std::string identity = "01" + std::string(62, '0');
  const std::string input = RecordLineOfCell(1, 2) + "# a comment\n" + RecordLineOfCell(0, 300000) +
                            R"({"publicKey":")" + identity + R"(","locationCommitment":")" +
                            identity + "\"}\n" + RecordLineOfCell(100188, 5);
  const auto keyOf = [](const std::string& line) { return line.substr(14, 64); };
  const std::string earth = "coordinate within latitude [-90, 90] and longitude [-180, 180]";
  const auto noCell = [&](const std::string& line, const std::string& reason) {
    return R"({"publicKey":")" + keyOf(line) + R"(","cell":null,"reason":")" + reason + "\"}";
  };
  const Outcome run = Tool({"locate"}, input);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4U) << run.out;
  EXPECT_EQ(
      lines[0].rfind(
          R"({"publicKey":")" + keyOf(RecordLineOfCell(1, 2)) + R"(","cell":[1,2],"lat":)", 0),
      0U)
      << lines[0];
  EXPECT_EQ(lines[1], noCell(RecordLineOfCell(0, 300000), "commits to no cell of a " + earth));
  EXPECT_EQ(lines[2], noCell(input.substr(input.find(R"({"publicKey":")" + identity)),
                             "public key: not a valid point of the prime-order subgroup"));
  EXPECT_EQ(lines[3],
            noCell(RecordLineOfCell(100188, 5), "commits to [100188,5], the cell of no " + earth));

  // A record from a file, and one as arguments.
  const auto path =
      std::filesystem::temp_directory_path() / ("ovrin-tool-locate-" + std::to_string(::getpid()));
  std::ofstream(path) << RecordLineOfCell(1, 2);
  const Outcome fromFile = Tool({"locate", "--input", path.string(), "--jobs", "2"});
  EXPECT_EQ(fromFile.status, 0);
  EXPECT_EQ(fromFile.out, lines[0] + "\n");
  std::filesystem::remove(path);
  const std::string line = RecordLineOfCell(0, 300000);
  const Outcome one = Tool(
      {"locate", "--public-key", keyOf(line), "--commitment", line.substr(102, 64), "--jobs", "2"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.out, lines[1] + "\n");

  // No record at all proves nothing.
  const Outcome none = Tool({"locate"}, "# nothing here\n\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "ovrin-tool: no record read\n");
}

TEST(ToolGenerate, OrderIsKeptOnEightJobs) {
  // 150 coordinates in cells of their own, in the three line forms, with comments and blank
  // lines between them; two addresses each.
  std::vector<std::pair<double, double>> coordinates;
  std::string text = "# coordinates\n\n";
  for (int i = 0; i < 150; ++i) {
    const double lat = -70 + 0.9 * i, lon = 170 - 2.3 * i;
    coordinates.emplace_back(lat, lon);
    std::ostringstream line;
    line.precision(17);
    if (i % 3 == 0) line << lat << "," << lon;
    if (i % 3 == 1) line << lat << " " << lon;
    if (i % 3 == 2) line << R"({"lat":)" << lat << R"(,"lon":)" << lon << "}";
    text += line.str() + (i % 10 == 0 ? "\n\n# next ten\n" : "\n");
  }
  const auto path =
      std::filesystem::temp_directory_path() / ("ovrin-tool-order-" + std::to_string(::getpid()));
  std::ofstream(path) << text;
  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file" : "standard input");
    const Outcome run =
        fromFile ? Tool({"generate", "--input", path.string(), "--count", "2", "--jobs", "8"})
                 : Tool({"generate", "--input", "-", "--count", "2", "--jobs", "8"}, text);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto records = ReadRecords(run.out);
    ASSERT_EQ(records.size(), 300U);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto [lat, lon] = coordinates[i / 2];
      ASSERT_EQ(Difference(records[i].first, records[i].second), ExpectedLocationPoint(lat, lon))
          << "record " << i << " is not of line " << i / 2;
    }
  }
  std::filesystem::remove(path);
}

TEST(ToolInput, BadInputIsRefusedNamingTheArgumentOrLine) {
  const std::string key = std::string(64, '0'), hex63 = std::string(63, 'a');
  const std::string validKey = "5866666666666666666666666666666666666666666666666666666666666666";
  const std::string record =
      Tool({"generate", "--lat", "1", "--lon", "2", "--bits", "64"}).out;  // one good line
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string message;      // after "ovrin-tool: "
    std::size_t linesBefore;  // output lines written before the refusal
  } cases[] = {
      {{"generate", "--lat", "91", "--lon", "0"}, {}, "--lat: 91 is outside [-90, 90]", 0},
      {{"generate", "--lat", "-90.5", "--lon", "0"}, {}, "--lat: -90.5 is outside [-90, 90]", 0},
      {{"generate", "--lat", "0", "--lon", "180.01"},
       {},
       "--lon: 180.01 is outside [-180, 180]",
       0},
      {{"generate", "--lat", "0", "--lon=-181"}, {}, "--lon: -181 is outside [-180, 180]", 0},
      {{"generate", "--lat", "nan", "--lon", "0"}, {}, "--lat: \"nan\" is not a decimal number", 0},
      {{"generate", "--lat", "0", "--lon", "inf"}, {}, "--lon: \"inf\" is not a decimal number", 0},
      {{"generate", "--lat", "0", "--lon", "-inf"},
       {},
       "--lon: \"-inf\" is not a decimal number",
       0},
      {{"generate", "--lat", "12.5x", "--lon", "0"},
       {},
       "--lat: \"12.5x\" is not a decimal number",
       0},
      {{"generate", "--lat", "", "--lon", "0"}, {}, "--lat: empty value", 0},
      {{"generate", "--lat", "1e999", "--lon", "0"}, {}, "--lat: \"1e999\" is out of range", 0},
      {{"generate", "--lat", "1", "--lon", "2", "--bits", "63"},
       {},
       "--bits: \"63\" is less than 64",
       0},
      {{"generate", "--lat", "1", "--lon", "2", "--bits", "4097"},
       {},
       "--bits: \"4097\" is more than 4096",
       0},
      {{"generate", "--lat", "1", "--lon", "2", "--count", "0"},
       {},
       "--count: \"0\" is less than 1",
       0},
      {{"generate", "--lat", "1", "--lon", "2", "--count", "-3"},
       {},
       "--count: \"-3\" is less than 1",
       0},
      {{"generate", "--lat", "1", "--lon", "2", "--jobs", "0"},
       {},
       "--jobs: \"0\" is less than 1",
       0},
      {{"generate", "--lat", "1", "--lon", "2", "--jobs", "two"},
       {},
       "--jobs: \"two\" is not a whole number",
       0},
      {{"generate", "--lat", "1", "--lon", "2", "--format", "xml"},
       {},
       "--format: \"xml\" is neither json nor dump",
       0},
      {{"generate", "--lat", "1"}, {}, "--lat requires --lon", 0},
      {{"generate"}, {}, "generate: give --lat and --lon, or --input", 0},
      {{"generate", "--input", "/nonexistent/coordinates"},
       {},
       "cannot open /nonexistent/coordinates: No such file or directory",
       0},
      {{"generate", "--input", "-"},
       "1,2\n# fine\n\n3 4\n95,3\n5,6\n",
       "standard input, line 5: latitude: 95 is outside [-90, 90]",
       2},
      {{"generate", "--input", "-", "--jobs", "4", "--count", "3"},
       "1,2\n3,4x\n5,6\n",
       "standard input, line 2: longitude: \"4x\" is not a decimal number",
       3},
      {{"generate", "--input", "-"}, "{\"lat\":1}\n", "standard input, line 1: no \"lon\"", 0},
      {{"cell", "--lat", "1", "--lon", "2", "--precision", "0"},
       {},
       "--precision: 0 is not greater than zero",
       0},
      {{"cell", "--lat", "100", "--lon", "2"}, {}, "--lat: 100 is outside [-90, 90]", 0},
      {{"check", "--lat", "1", "--lon", "2", "--public-key", hex63, "--commitment", key},
       {},
       "--public-key: expected 64 hexadecimal digits, got 63",
       0},
      {{"check", "--lat", "1", "--lon", "2", "--public-key", "x" + hex63, "--commitment", key},
       {},
       "--public-key: not a hexadecimal digit at position 1",
       0},
      {{"check", "--lat", "1", "--lon", "2", "--public-key", key, "--commitment", key},
       {},
       "--public-key: not a valid point of the prime-order subgroup",
       0},
      {{"check", "--lat", "1", "--lon", "2", "--public-key", validKey, "--commitment",
        "01" + key.substr(2)},
       {},
       "--commitment: not a valid point of the prime-order subgroup",
       0},
      {{"check", "--lat", "1", "--lon", "2", "--public-key", validKey},
       {},
       "--public-key requires --commitment",
       0},
      {{"check", "--lat", "1", "--lon", "2"},
       record + R"({"publicKey":")" + validKey + "\"}\n" + record,
       R"(standard input, line 2: no "locationCommitment")",
       1},
      {{"check", "--lat", "1", "--lon", "2"},
       record + record + "not json\n",
       "standard input, line 3: not a JSON object",
       2},
      {{"check", "--lat", "1", "--lon", "2"},
       R"({"publicKey":")" + key + R"(","locationCommitment":")" + validKey + "\"}\n",
       "standard input, line 1: publicKey: not a valid point of the prime-order subgroup",
       0},
      {{"locate", "--public-key", hex63, "--commitment", key},
       {},
       "--public-key: expected 64 hexadecimal digits, got 63",
       0},
      {{"locate", "--public-key", validKey, "--input", "-"},
       {},
       "--input excludes --public-key",
       0},
      {{"locate", "--input", "/nonexistent/records"},
       {},
       "cannot open /nonexistent/records: No such file or directory",
       0},
      {{"locate", "--jobs", "0"}, record, "--jobs: \"0\" is less than 1", 0},
      {{"locate", "--jobs", "2"},
       record + "\n" + record + R"({"publicKey":")" + validKey + "\"}\n",
       R"(standard input, line 4: no "locationCommitment")",
       2},
      {{"frobnicate"},
       {},
       "unknown subcommand \"frobnicate\" (generate, cell, check, locate, prove, verify or open)",
       0},
      {{}, {}, "A subcommand is required", 0},
      {{"--frobnicate"}, {}, "unknown option \"--frobnicate\"", 0},
      {{"cell", "--input", "places.txt"}, {}, "cell: unknown option \"--input\"", 0},
      {{"check", "--lat", "1", "--lon", "2", "extra"},
       {},
       "check: unexpected argument \"extra\"",
       0},
      {{"generate", "--lat", "1", "--lon", "2", "--quiet", "--bogus"},
       {},
       "generate: unknown option \"--bogus\"",
       0},
      {{"--version", "generate"}, {}, "--version takes no other arguments", 0},
      {{"cell", "--lat", "1", "--lon", "2", "--precision", "1e-300"},
       {},
       "--precision: 1e-300 is too small: the cells' indices would not fit in 64 bits",
       0},
      // The parser's reason and column, duplicate keys, and what a terminal would act on.
      {{"generate", "--input", "-"},
       "1,2\n{\"lat\":1e400,\"lon\":0}\n",
       "standard input, line 2: JSON at column 8: \"1e400\" is out of range",
       1},
      {{"generate", "--input", "-"},
       "{\"lat\":91,\"lat\":1,\"lon\":2}\n",
       "standard input, line 1: JSON at column 11: duplicate key \"lat\"",
       0},
      {{"check", "--lat", "1", "--lon", "2"},
       record + R"({"publicKey":")" + validKey + R"(","publicKey":")" + validKey + "\"}\n",
       "standard input, line 2: JSON at column 81: duplicate key \"publicKey\"",
       1},
      {{"generate", "--input", "-"},
       "1,\033]0;PWNED\a\033[2J\n",
       R"(standard input, line 1: longitude: "\x1b]0;PWNED\a\x1b[2J" is not a decimal number)",
       0},
      {{"generate", "--input", "-"},
       std::string("1,\0", 3) + std::string(900'000, 'x') + "\n",
       R"(standard input, line 1: longitude: "\x00)" + std::string(39, 'x') +
           "\"\u2026 is not a decimal number",
       0},
      // No line longer than 1 MiB, and no device read without end.
      {{"generate", "--input", "-"},
       "1,2\n" + std::string(3 << 20, '7') + "\n",
       "standard input, line 2: longer than 1 MiB",
       1},
      {{"generate", "--input", "/dev/zero", "--jobs", "4"},
       {},
       "/dev/zero, line 1: longer than 1 MiB",
       0},
      {{"check", "--lat", "1", "--lon", "2"},
       "\n" + std::string(3 << 20, '{') + "\n",
       "standard input, line 2: longer than 1 MiB",
       0},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    const Outcome run = Tool(c.args, c.input);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(Lines(run.err).at(0), "ovrin-tool: " + c.message) << run.err;
    EXPECT_EQ(Lines(run.out).size(), c.linesBefore) << run.out;
    EXPECT_TRUE(run.out.empty() || run.out.back() == '\n') << "a torn line";
  }
}

// As cat and grep end when their reader goes away: by SIGPIPE, with nothing said.
TEST(ToolOutput, AClosedPipeEndsTheToolQuietly) {
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string(jobs) + " jobs");
    const Outcome run = Execute({.args = {"generate", "--count", "100000", "--lat", "1", "--lon",
                                          "1", "--bits", "64", "--jobs", jobs},
                                 .outPipeLines = 1});
    EXPECT_EQ(run.signal, SIGPIPE) << run.status;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadRecords(run.out.substr(0, run.out.find('\n') + 1)).size(), 1U);
  }
}

// With SIGXFSZ ignored, a file size limit is an error like a full disk; the file is cut back to
// its last whole record, so that a later reader (check, say) finds only whole lines.
TEST(ToolOutput, AFailedWriteToAFileLeavesOnlyWholeRecords) {
  constexpr rlim_t kLimit = 10000;
  for (const bool dump : {false, true}) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(dump ? "dump, " : "json, ") + jobs + " jobs");
      std::vector<std::string> args = {"generate", "--count", "100", "--lat",  "48.8584", "--lon",
                                       "2.2945",   "--bits",  "64",  "--jobs", jobs};
      if (dump) args.insert(args.end(), {"--format", "dump"});
      const Outcome run = Execute({.args = args, .fileSizeLimit = kLimit});
      EXPECT_EQ(run.status, 2) << run.signal;
      EXPECT_EQ(run.err, "ovrin-tool: cannot write to standard output: File too large\n");
      ASSERT_FALSE(run.out.empty());
      EXPECT_LT(run.out.size(), kLimit);
      EXPECT_EQ(run.out.back(), '\n');
      if (dump) {
        EXPECT_EQ(Lines(run.out).size() % 6, 0U) << run.out;
        continue;
      }
      const auto records = ReadRecords(run.out);
      EXPECT_GT(records.size(), 10U);
      const Outcome check = Tool({"check", "--lat", "48.8584", "--lon", "2.2945"}, run.out);
      EXPECT_EQ(check.status, 0) << check.err;
      EXPECT_EQ(Lines(check.out).size(), records.size());
    }
  }
}

// Another program may leave standard output non-blocking; a full pipe is then waited for.
// The same on a full disk, where a write also comes up short before it fails (ENOSPC).
TEST(ToolOutput, AFullDiskLeavesOnlyWholeRecords) {
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string(jobs) + " jobs");
    const Outcome run = Execute({.args = {"generate", "--count", "1000", "--lat", "48.8584",
                                          "--lon", "2.2945", "--bits", "64", "--jobs", jobs},
                                 .outToSmallDisk = 16384});
    if (run.status == kNoSmallDisk) GTEST_SKIP() << "no file system of its own here";
    EXPECT_EQ(run.status, 2) << run.signal;
    EXPECT_EQ(run.err, "ovrin-tool: cannot write to standard output: No space left on device\n");
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    const auto records = ReadRecords(run.out);
    EXPECT_GT(records.size(), 10U);
    EXPECT_EQ(Tool({"check", "--lat", "48.8584", "--lon", "2.2945"}, run.out).status, 0);
  }
}

TEST(ToolOutput, ANonBlockingOutputIsWaitedFor) {
  const Outcome run =
      Execute({.args = {"generate", "--count", "1000", "--lat", "1", "--lon", "2", "--bits", "64"},
               .outNonBlocking = true});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadRecords(run.out).size(), 1000U);
}

TEST(ToolOutput, AFullOutputIsAnError) {
  const std::vector<std::vector<std::string>> commands = {
      {"generate", "--lat", "1", "--lon", "2"},
      {"generate", "--lat", "1", "--lon", "2", "--count", "20", "--jobs", "4", "--format", "dump"},
      {"cell", "--lat", "1", "--lon", "2"},
      {"locate", "--public-key", "5866666666666666666666666666666666666666666666666666666666666666",
       "--commitment", "5866666666666666666666666666666666666666666666666666666666666666"},
      {"check", "--lat", "1", "--lon", "2", "--public-key",
       "5866666666666666666666666666666666666666666666666666666666666666", "--commitment",
       "5866666666666666666666666666666666666666666666666666666666666666"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    const Outcome run = Execute({.args = args, .outToFull = true});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ovrin-tool: cannot write to standard output: No space left on device\n");
  }
  const Outcome help = Execute({.args = {"generate", "--help"}, .outToFull = true});
  EXPECT_EQ(help.status, 2);
  EXPECT_EQ(help.err, "ovrin-tool: cannot write to standard output: No space left on device\n");
}

// Records on the screen show how far the run is; a progress line drawn between them would end
// up inside them.
TEST(ToolProgress, NotWhenTheRecordsGoToTheTerminalToo) {
  const Outcome run =
      Execute({.args = {"generate", "--lat", "1", "--lon", "2", "--count", "40", "--bits", "64"},
               .errToTerminal = true,
               .outToTerminal = true});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = Lines(run.err);
  EXPECT_EQ(lines.size(), 40U) << run.err;
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\{"publicKey":.*\}\r)"))) << line;
  }
}

TEST(ToolProgress, OnlyOnATerminalAndClearedAtTheEnd) {
  const std::vector<std::string> many = {"generate", "--lat", "1",      "--lon", "2",
                                         "--count",  "40",    "--bits", "64"};
  const Outcome shown = Execute({.args = many, .errToTerminal = true});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(Lines(shown.out).size(), 40U);
  EXPECT_EQ(shown.err.rfind("\r0/40 addresses", 0), 0U) << shown.err;
  EXPECT_NE(shown.err.find("\r40/40 addresses, "), std::string::npos) << shown.err;
  // The last drawing is blanks as wide as the widest line, then a return to its start.
  const std::size_t last = shown.err.rfind('\r', shown.err.size() - 2);
  EXPECT_TRUE(std::regex_match(shown.err.substr(last), std::regex("\r +\r"))) << shown.err;

  // A file's coordinates are counted ahead, by a pass of their own; a pipe's are not known.
  const auto path = std::filesystem::temp_directory_path() /
                    ("ovrin-tool-progress-" + std::to_string(::getpid()));
  std::ofstream(path) << "# three\n1,2\n\n3,4\n5 6\n";
  const Outcome file =
      Execute({.args = {"generate", "--input", path.string(), "--count", "5", "--bits", "64"},
               .errToTerminal = true});
  std::filesystem::remove(path);
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(Lines(file.out).size(), 15U);
  EXPECT_EQ(file.err.rfind("\r0/15 addresses", 0), 0U) << file.err;
  EXPECT_NE(file.err.find("\r15/15 addresses, "), std::string::npos) << file.err;
  const Outcome pipe =
      Execute({.args = {"generate", "--input", "-", "--count", "5", "--bits", "64"},
               .input = "1,2\n3,4\n5 6\n",
               .errToTerminal = true});
  ASSERT_EQ(pipe.status, 0) << pipe.err;
  EXPECT_EQ(pipe.err.rfind("\r2 addresses", 0), 0U) << pipe.err;
  EXPECT_FALSE(std::regex_search(pipe.err, std::regex(R"(\d/\d+ addresses)"))) << pipe.err;

  auto quiet = many;
  quiet.emplace_back("--quiet");
  EXPECT_EQ(Execute({.args = quiet, .errToTerminal = true}).err, "");
  EXPECT_EQ(Execute({.args = {"generate", "--lat", "1", "--lon", "2"}, .errToTerminal = true}).err,
            "");                               // one record: nothing to follow
  EXPECT_EQ(Execute({.args = many}).err, "");  // not a terminal
}

// The environment that preloads `shim` with `settings`; a sanitizer build would otherwise insist
// on coming first in the library list. A fatal stop ends the process with its workers still
// running, which ThreadSanitizer would report as leaked threads (and wait a second for at exit).
std::map<std::string, std::string> WithShim(const char* shim,
                                            std::map<std::string, std::string> settings = {}) {
  settings["LD_PRELOAD"] = shim;
  settings["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  settings["TSAN_OPTIONS"] = "report_thread_leaks=0:atexit_sleep_ms=0";
  return settings;
}

// The whole of standard error after a fatal stop: one message, a blank line, and trace lines
// only, so that no second message or trace was cut into the first.
std::regex OnePanic(const std::string& message) {
  return std::regex("panic: " + message + "\n\n([^\n]*\\[0x[0-9a-f]+\\]\n)+");
}

// getrandom refused, and getrandom giving 0 bytes without an error, which a reader that retried
// it would spin on until the run's time bound ended it.
const std::map<std::string, std::map<std::string, std::string>> kGetrandomFaults = {
    {"refused", {}}, {"no bytes", {{"OVRIN_SHIM_EMPTY", "1"}}}};

TEST(ToolRandomSource, AFailureIsTheFatalStop) {
  for (const auto& [fault, settings] : kGetrandomFaults) {
    SCOPED_TRACE(fault);
    const Outcome run =
        Execute({.args = {"generate", "--lat", "1", "--lon", "2", "--count", "5", "--jobs", "2"},
                 .env = WithShim(OVRIN_SHIM, settings)});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_match(run.err, OnePanic("all readers failed"))) << run.err;
  }
}

// Sixty-four workers lose the source at once; the first stop is the only one that speaks. The
// race is run again and again to catch it.
TEST(ToolRandomSource, ManyWorkersFailingAtOnceGiveOneMessageAndOneTrace) {
  const int rounds = LauncherWords().empty() ? 20 : 3;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Outcome run =
        Execute({.args = {"generate", "--lat", "1", "--lon", "2", "--count", "64", "--jobs", "64"},
                 .env = WithShim(OVRIN_SHIM)});
    ASSERT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    ASSERT_TRUE(std::regex_match(run.err, OnePanic("all readers failed"))) << run.err;
  }
}

// Whether every line of `out` is a whole record of the location, and how many there are; -1 when
// any line is not (torn, or not in the record's exact form).
long WholeRecords(const std::string& out, const std::string& locationPoint) {
  static const std::regex kRecord(
      R"re(\{"publicKey":"([0-9a-f]{64})","locationCommitment":"([0-9a-f]{64})","zkpProof":"[0-9a-f]+\|[0-9a-f]+"\})re");
  if (!out.empty() && out.back() != '\n') return -1;
  long records = 0;
  for (const std::string& line : Lines(out)) {
    std::smatch fields;
    if (!std::regex_match(line, fields, kRecord) ||
        Difference(Bytes(fields[1]), Bytes(fields[2])) != locationPoint) {
      return -1;
    }
    ++records;
  }
  return records;
}

TEST(ToolRandomSource, FallsBackToTheDeviceWhenGetrandomGivesNoBytes) {
  const std::vector<std::string> args = {"generate", "--lat", "37.8199", "--lon", "-122.4783",
                                         "--count",  "6",     "--jobs",  "3"};
  const Outcome shimmed = Execute(
      {.args = args,
       .env = WithShim(OVRIN_SHIM, {{"OVRIN_SHIM_EMPTY", "1"}, {"OVRIN_SHIM_KEEP_URANDOM", "1"}})});
  EXPECT_EQ(shimmed.status, 0) << shimmed.err;
  EXPECT_EQ(WholeRecords(shimmed.out, kDemoLocationPoint), 6) << shimmed.out;

  // The kernel's own getrandom(2) giving 0 bytes, through a seccomp filter.
  const Outcome filtered = Execute({.args = args, .wrapper = {OVRIN_SILENT_GETRANDOM}});
  if (filtered.status == 125) GTEST_SKIP() << "no seccomp filter here: " << filtered.err;
  EXPECT_EQ(filtered.status, 0) << filtered.err;
  EXPECT_EQ(WholeRecords(filtered.out, kDemoLocationPoint), 6) << filtered.out;
}

// The fault sweep of a parallel run: the budget shim lets the first N calls of the random source
// succeed and fails every later one. The workers draw in no fixed order, so a run with budget N
// may fail at any of the draws, or need no more than N calls and finish; at every N the run is
// either one fatal stop, with only whole records before it, or every record whole.
TEST(ToolRandomSource, EveryFaultOfAParallelRunIsOneFatalStopOrEveryRecordWhole) {
  constexpr long kRecords = 12;
  const std::vector<std::string> args = {
      "generate", "--lat", "37.8199", "--lon", "-122.4783", "--count", std::to_string(kRecords),
      "--jobs",   "2",     "--bits",  "64"};
  const std::string stop =
      "(all readers failed|(Failed to generate a large prime|Failed to generate a replacement "
      "large prime|failed to draw the prover's exponent): random source failed: getrandom: "
      "[^;\n]+; /dev/urandom: [^\n]+)";
  const std::map<std::string, std::string> seeded = {{"OVRIN_SHIM_SEED", "20240601"}};
  auto deviceOnly = seeded;
  deviceOnly["OVRIN_SHIM_NO_GETRANDOM"] = "1";

  for (const auto& [mode, settings] : std::map<std::string, std::map<std::string, std::string>>{
           {"getrandom", seeded}, {"/dev/urandom", deviceOnly}}) {
    SCOPED_TRACE(mode);
    // The budget shim counts the calls of a whole run into OVRIN_SHIM_COUNT.
    const auto countFile =
        std::filesystem::temp_directory_path() / ("ovrin-tool-calls-" + std::to_string(::getpid()));
    auto counted = settings;
    counted["OVRIN_SHIM_COUNT"] = countFile.string();
    const Outcome full = Execute({.args = args, .env = WithShim(OVRIN_BUDGET_SHIM, counted)});
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(WholeRecords(full.out, kDemoLocationPoint), kRecords) << full.out;
    const long calls = std::stol(Slurp(countFile.string()));
    std::filesystem::remove(countFile);
    ASSERT_GE(calls, 4 * kRecords) << "each address takes a key, two primes and an exponent";

    // Under a launcher each run takes seconds: eight or so budgets spread over the range do.
    const long step = LauncherWords().empty() ? 1 : std::max(1L, calls / 8);
    int stops = 0, stopsAfterRecords = 0, finished = 0;
    for (long budget = 0; budget <= calls; budget += step) {
      SCOPED_TRACE("budget " + std::to_string(budget));
      auto limited = settings;
      limited["OVRIN_SHIM_BUDGET"] = std::to_string(budget);
      const Outcome run = Execute({.args = args, .env = WithShim(OVRIN_BUDGET_SHIM, limited)});
      const long records = WholeRecords(run.out, kDemoLocationPoint);
      ASSERT_GE(records, 0) << "a record is not whole:\n" << run.out;
      if (run.status == 0) {
        EXPECT_EQ(records, kRecords);
        EXPECT_EQ(run.err, "");
        ++finished;
        continue;
      }
      ASSERT_EQ(run.status, 2) << run.err;
      EXPECT_LT(records, kRecords);
      EXPECT_TRUE(std::regex_match(run.err, OnePanic(stop))) << run.err;
      ++stops;
      stopsAfterRecords += records > 0 ? 1 : 0;
    }
    // How many stops come after a record was written depends on how the threads were scheduled,
    // so it is only shown.
    EXPECT_GT(stops, 0);
    std::printf(
        "fault sweep of %s through %s: %ld fault points tried, %d fatal stops (%d after "
        "whole records), %d whole runs\n",
        "generate --jobs 2", mode.c_str(), (calls + step) / step, stops, stopsAfterRecords,
        finished);
  }
}

TEST(ToolHelp, EveryCommandHasHelpAndTheManualPageNamesEveryOption) {
  const Outcome version = Tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("ovrin-tool ") + OVRIN_VERSION + "\n");

  std::string manual = Slurp(std::string(OVRIN_SOURCE_DIR) + "/man/ovrin-tool.1");
  manual = std::regex_replace(manual, std::regex(R"(\\-)"), "-");
  for (const char* command :
       {"", "generate", "cell", "check", "locate", "prove", "verify", "open"}) {
    SCOPED_TRACE(command);
    const Outcome help = *command ? Tool({command, "--help"}) : Tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: ovrin-tool"), std::string::npos) << help.out;
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option);
         it != std::sregex_iterator(); ++it) {
      EXPECT_NE(manual.find(it->str()), std::string::npos) << it->str() << " is not in the manual";
    }
  }
  EXPECT_EQ(Tool({"check", "-h"}).status, 0);
}

}  // namespace
