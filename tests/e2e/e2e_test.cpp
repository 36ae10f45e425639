// Runs the built program as a user does and reads what it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "../test_text.hpp"

namespace {

using ovrin::testing::Hex;
using ovrin::testing::kDemoLocationPoint;
using ovrin::testing::Unquote;

struct Outcome {
  int exitStatus = -1;  // -1 when ended by a signal
  std::string out, err;
};

enum class Streams { kSeparate, kCombined, kOutToFull, kErrToFull, kErrClosed };

// The program runs under the command in OVRIN_E2E_LAUNCHER when it is set (words separated by
// spaces), so that a memory checker can watch every run of these tests.
std::vector<std::string> Launcher() {
  std::vector<std::string> words;
  if (const char* launcher = std::getenv("OVRIN_E2E_LAUNCHER")) {
    std::istringstream in(launcher);
    for (std::string word; in >> word;) words.push_back(word);
  }
  words.emplace_back(OVRIN_PROGRAM);
  return words;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the program with `env` added to the environment; with kCombined both streams go to one
// file, whose text is returned in `out`.
Outcome RunProgram(Streams streams = Streams::kSeparate,
                   const std::map<std::string, std::string>& env = {}) {
  char dir[] = "/tmp/ovrin-e2e-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return {};
  const std::string outPath = std::string(dir) + "/out", errPath = std::string(dir) + "/err";
  std::vector<std::string> command = Launcher();
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
    int out = streams == Streams::kOutToFull
                  ? ::open("/dev/full", O_WRONLY)
                  : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    if (streams == Streams::kCombined) {
      ::dup2(out, 2);
    } else if (streams == Streams::kErrClosed) {
      ::close(2);
    } else if (streams == Streams::kErrToFull) {
      ::dup2(::open("/dev/full", O_WRONLY), 2);
    } else {
      ::dup2(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome run;
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Slurp(outPath);
  run.err = Slurp(errPath);
  std::error_code ignored;  // a leftover temporary directory fails nothing
  std::filesystem::remove_all(dir, ignored);
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::regex kLogLine(R"((\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) ([0-9a-f]{64})\n)");

// The public key and commitment bytes a complete report shows.
struct Shown {
  std::string publicKey, commitment;
};

// Checks that `out` is the whole six-line report, every line in its form, and reads the two
// quoted byte strings back; the commitment minus the key must be the demonstration cell's point.
void ReadReport(const std::string& out, Shown& shown) {
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 6u) << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(lines[0], "Successfully generated a valid NetworkAddress with ZKP.");
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(\(\*common\.AddressInfo\)\(0x[1-9a-f][0-9a-f]*\)\(\{)")))
      << lines[1];
  const std::string pkPrefix = " PublicKey: (string) (len=32) ";
  const std::string lcPrefix = " LocationCommitment: (string) (len=32) ";
  ASSERT_EQ(lines[2].rfind(pkPrefix, 0), 0u) << lines[2];
  ASSERT_EQ(lines[3].rfind(lcPrefix, 0), 0u) << lines[3];
  ASSERT_EQ(lines[2].back(), ',');
  ASSERT_EQ(lines[3].back(), ',');
  std::smatch proof;
  ASSERT_TRUE(std::regex_match(
      lines[4], proof,
      std::regex(R"re( ZKPProof: \(string\) \(len=(\d+)\) "(([0-9a-f]+)\|([0-9a-f]+))")re")))
      << lines[4];
  EXPECT_EQ(std::stoul(proof[1]), proof[2].length());
  EXPECT_LE(proof[3].length(), 64u);
  EXPECT_LE(proof[4].length(), 64u);
  EXPECT_EQ(lines[5], "})");

  const auto quoted = [](const std::string& line, const std::string& prefix) {
    return Unquote(std::string_view(line).substr(prefix.size(), line.size() - prefix.size() - 1));
  };
  const auto publicKey = quoted(lines[2], pkPrefix);
  const auto commitment = quoted(lines[3], lcPrefix);
  ASSERT_TRUE(publicKey.has_value()) << publicKey.error() << ": " << lines[2];
  ASSERT_TRUE(commitment.has_value()) << commitment.error() << ": " << lines[3];
  ASSERT_EQ(publicKey->size(), 32u);
  ASSERT_EQ(commitment->size(), 32u);

  unsigned char difference[32];
  ASSERT_EQ(crypto_core_ed25519_sub(difference,
                                    reinterpret_cast<const unsigned char*>(commitment->data()),
                                    reinterpret_cast<const unsigned char*>(publicKey->data())),
            0);
  EXPECT_EQ(Hex(difference), kDemoLocationPoint);
  shown = {*publicKey, *commitment};
}

TEST(Program, ReportShapeAndLogLine) {
  const Outcome run = RunProgram();
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  Shown shown;
  ASSERT_NO_FATAL_FAILURE(ReadReport(run.out, shown));

  // One log line of 85 bytes whose hex spells the public key shown in the dump.
  std::smatch log;
  ASSERT_TRUE(std::regex_match(run.err, log, kLogLine)) << run.err;
  EXPECT_EQ(run.err.size(), 85u);
  EXPECT_EQ(log[2], Hex(shown.publicKey));
}

TEST(Program, EachRunIsNew) {
  const Outcome a = RunProgram(), b = RunProgram();
  ASSERT_EQ(a.exitStatus, 0);
  ASSERT_EQ(b.exitStatus, 0);
  EXPECT_NE(Lines(a.out)[2], Lines(b.out)[2]);
  EXPECT_NE(Lines(a.out)[4], Lines(b.out)[4]);
  EXPECT_NE(a.err.substr(20), b.err.substr(20));
}

TEST(Program, BothStreamsToOneFileGiveSevenLinesInOrder) {
  const Outcome run = RunProgram(Streams::kCombined);
  ASSERT_EQ(run.exitStatus, 0);
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 7u) << run.out;
  EXPECT_EQ(lines[0], "Successfully generated a valid NetworkAddress with ZKP.");
  EXPECT_EQ(lines[5], "})");
  EXPECT_TRUE(std::regex_match(lines[6] + "\n", kLogLine)) << lines[6];
}

// The local time of `when` in zone `tz`, as the log header writes it.
std::string Header(const char* tz, std::time_t when) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", tz, 1);
  ::tzset();
  std::tm tm{};
  ::localtime_r(&when, &tm);
  char buf[32];
  const std::size_t length = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  old ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
  return {buf, length};
}

TEST(Program, LogHeaderIsLocalTime) {
  if (::access("/usr/share/zoneinfo/Pacific/Kiritimati", R_OK) != 0) {
    GTEST_SKIP() << "no time zone data";
  }
  std::map<std::string, std::string> headers;
  for (const char* tz : {"UTC", "Pacific/Kiritimati"}) {
    const std::time_t before = std::time(nullptr);
    const Outcome run = RunProgram(Streams::kSeparate, {{"TZ", tz}});
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(run.exitStatus, 0);
    std::smatch log;
    ASSERT_TRUE(std::regex_match(run.err, log, kLogLine)) << run.err;
    bool matched = false;
    for (std::time_t t = before; t <= after; ++t) matched |= log[1] == Header(tz, t);
    EXPECT_TRUE(matched) << tz << ": " << log[1];
    headers[tz] = log[1];
  }
  // UTC+14: the hour always differs, and so, for ten hours a day, does the date.
  EXPECT_NE(headers["UTC"].substr(11, 2), headers["Pacific/Kiritimati"].substr(11, 2));
}

TEST(Program, UndeliverableReportFailsWithAMessage) {
  const Outcome run = RunProgram(Streams::kOutToFull);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_TRUE(std::regex_match(
      run.err,
      std::regex(
          R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d failed to write the report to standard output: No space left on device\n)")))
      << run.err;
}

// The log line is a side channel: when it cannot be written the report is still whole and the
// run still succeeds.
TEST(Program, UnwritableStandardErrorLeavesTheReportWhole) {
  for (const Streams streams : {Streams::kErrToFull, Streams::kErrClosed}) {
    // A launcher cannot hand on a closed descriptor: the first file it opens takes its place.
    if (streams == Streams::kErrClosed && Launcher().size() > 1) {
      GTEST_SKIP() << "closed standard error is not tried under a launcher";
    }
    SCOPED_TRACE(streams == Streams::kErrClosed ? "closed" : "/dev/full");
    const Outcome run = RunProgram(streams);
    EXPECT_EQ(run.exitStatus, 0);
    Shown shown;
    ReadReport(run.out, shown);
  }
}

// The environment that preloads the shim; a sanitizer build would otherwise insist on coming
// first in the library list.
std::map<std::string, std::string> WithShim(std::map<std::string, std::string> env) {
  env["LD_PRELOAD"] = OVRIN_SHIM;
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  return env;
}

TEST(Program, NoRandomSourceIsAFatalStopBeforeAnyOutput) {
  const Outcome run = RunProgram(Streams::kSeparate, WithShim({}));
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(std::regex_search(run.err, std::regex("^panic: all readers failed\n\n[^\n]+\n")))
      << run.err;
}

TEST(Program, FallsBackToTheDeviceWithoutGetrandom) {
  const Outcome run =
      RunProgram(Streams::kSeparate, WithShim({{std::string("OVRIN_SHIM_KEEP_URANDOM"), "1"}}));
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(Lines(run.out).size(), 6u);
}

}  // namespace
