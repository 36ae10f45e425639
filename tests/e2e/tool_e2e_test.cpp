// Runs the built ovrin-tool as a user does: arguments, standard input, files, a terminal, and
// reads what it writes. JSON is read back by Python's json module, an independent parser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "../test_text.hpp"
#include "ovrin/common/latlon.hpp"
#include "process.hpp"
#include "tool_run.hpp"

namespace {

using ovrin::testing::Bytes;
using ovrin::testing::Execute;
using ovrin::testing::Hex;
using ovrin::testing::kDemoLocationPoint;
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
       "--format: xml not in {json,dump}",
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
      {{"frobnicate"}, {}, "A subcommand is required", 0},
      {{}, {}, "A subcommand is required", 0},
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

TEST(ToolOutput, AFullOutputIsAnError) {
  const std::vector<std::vector<std::string>> commands = {
      {"generate", "--lat", "1", "--lon", "2"},
      {"generate", "--lat", "1", "--lon", "2", "--count", "20", "--jobs", "4", "--format", "dump"},
      {"cell", "--lat", "1", "--lon", "2"},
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
  EXPECT_EQ(help.err, "ovrin-tool: cannot write to standard output\n");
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

  auto quiet = many;
  quiet.emplace_back("--quiet");
  EXPECT_EQ(Execute({.args = quiet, .errToTerminal = true}).err, "");
  EXPECT_EQ(Execute({.args = {"generate", "--lat", "1", "--lon", "2"}, .errToTerminal = true}).err,
            "");                               // one record: nothing to follow
  EXPECT_EQ(Execute({.args = many}).err, "");  // not a terminal
}

TEST(ToolRandomSource, AFailureIsTheFatalStop) {
  const Outcome run =
      Execute({.args = {"generate", "--lat", "1", "--lon", "2", "--count", "5", "--jobs", "2"},
               .env = {{"LD_PRELOAD", OVRIN_SHIM}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}}});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(std::regex_search(run.err, std::regex("^panic: all readers failed\n\n"))) << run.err;
}

TEST(ToolHelp, EveryCommandHasHelpAndTheManualPageNamesEveryOption) {
  const Outcome version = Tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("ovrin-tool ") + OVRIN_VERSION + "\n");

  std::string manual = Slurp(std::string(OVRIN_SOURCE_DIR) + "/man/ovrin-tool.1");
  manual = std::regex_replace(manual, std::regex(R"(\\-)"), "-");
  for (const char* command : {"", "generate", "cell", "check", "prove", "verify", "open"}) {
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
