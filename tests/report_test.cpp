#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ovrin/common/address.hpp"
#include "ovrin/report/dump.hpp"
#include "ovrin/report/log.hpp"

namespace {

using ovrin::AddressInfo;
using ovrin::report::Dump;
using ovrin::report::Log;
using ovrin::report::LogLine;

// The C library's own rendering of a pointer: 0x and lower-case hex without leading zeros.
std::string AddressText(const void* p) {
  char text[32];
  if (std::snprintf(text, sizeof text, "%p", p) < 0) return "<snprintf failed>";
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text does not end with a newline";
  return lines;
}

TEST(Dump, PrintsTheRecordInFiveLines) {
  const AddressInfo info{
      "0123456789abcdef0123456789abcdef",
      "\xC3\xA9\n\"\\" + std::string(27, 'A'),
      std::string(64, 'a') + "|" + std::string(63, '7'),
  };
  ASSERT_EQ(info.LocationCommitment.size(), 32u);
  EXPECT_EQ(Dump(&info), "(*common.AddressInfo)(" + AddressText(&info) +
                             ")({\n"
                             " PublicKey: (string) (len=32) \"0123456789abcdef0123456789abcdef\",\n"
                             " LocationCommitment: (string) (len=32) \"\xC3\xA9\\n\\\"\\\\" +
                             std::string(27, 'A') +
                             "\",\n"
                             " ZKPProof: (string) (len=128) \"" +
                             info.ZKPProof +
                             "\"\n"
                             "})\n");
}

TEST(Dump, LengthCountsBytesAndIsLeftOutForEmptyTexts) {
  const AddressInfo info{"\xC3\xA9", "", ""};
  EXPECT_EQ(Dump(&info), "(*common.AddressInfo)(" + AddressText(&info) +
                             ")({\n"
                             " PublicKey: (string) (len=2) \"\xC3\xA9\",\n"
                             " LocationCommitment: (string) \"\",\n"
                             " ZKPProof: (string) \"\"\n"
                             "})\n");
}

TEST(Dump, NullRecord) { EXPECT_EQ(Dump(nullptr), "(*common.AddressInfo)(<nil>)\n"); }

// Whatever the 32-byte encodings hold, line breaks among them included, the dump keeps its shape
// and holds no raw U+0085, U+2028 or U+2029.
TEST(Dump, FiveLinesForAnyEncodings) {
  const std::string breaks[] = {"\n", "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  const auto repeat = [](const std::string& piece, int times) {
    std::string s;
    while (times-- > 0) s += piece;
    return s;
  };
  std::vector<std::string> values = {
      std::string(32, '\n'),
      repeat(breaks[2], 16),
      repeat(breaks[3], 10) + "\r\n",
      repeat(breaks[4], 10) + breaks[2],
  };
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::string s;
    while (s.size() < 32) {
      if (rng() % 4 == 0) {
        s += breaks[rng() % std::size(breaks)];
      } else {
        s += static_cast<char>(rng() % 256);
      }
    }
    s.resize(32);
    values.push_back(s);
  }
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    ASSERT_EQ(values[i].size(), 32u);
    const AddressInfo info{values[i], values[i + 1], "ab|cd"};
    const std::string dump = Dump(&info);
    const std::vector<std::string> lines = Lines(dump);
    ASSERT_EQ(lines.size(), 5u) << dump;
    EXPECT_EQ(lines[0], "(*common.AddressInfo)(" + AddressText(&info) + ")({");
    EXPECT_TRUE(lines[1].starts_with(" PublicKey: (string) (len=32) \"")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("\",")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with(" LocationCommitment: (string) (len=32) \"")) << lines[2];
    EXPECT_TRUE(lines[2].ends_with("\",")) << lines[2];
    EXPECT_EQ(lines[3], " ZKPProof: (string) (len=5) \"ab|cd\"");
    EXPECT_EQ(lines[4], "})");
    for (const std::string& line : lines) {
      for (const std::string& b : breaks) EXPECT_EQ(line.find(b), std::string::npos) << line;
    }
    if (HasFailure()) return;
  }
}

// Runs each test under its own TZ and puts the caller's back afterwards.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

TEST_F(LogTest, LocalDateAndTime) {
  struct Case {
    const char* tz;
    std::time_t when;
    const char* message;
    const char* line;
  };
  for (const char* zone : {"UTC", "Pacific/Kiritimati"}) {
    if (!std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / zone)) {
      GTEST_SKIP() << "time zone " << zone << " is not installed";
    }
  }
  // The times are UTC instants; the lines show them in the zone of the case.
  const Case cases[] = {
      {"UTC", 1927703103, "msg", "2031/02/01 09:05:03 msg\n"},  // 2031-02-01 09:05:03
      {"Pacific/Kiritimati", 1927652703, "msg",
       "2031/02/01 09:05:03 msg\n"},                        // 2031-01-31 19:05:03
      {"UTC", 1924941600, "x", "2030/12/31 10:00:00 x\n"},  // 2030-12-31 10:00:00
      {"Pacific/Kiritimati", 1924941600, "x", "2031/01/01 00:00:00 x\n"},
      {"Pacific/Kiritimati", 1924941599, "x", "2030/12/31 23:59:59 x\n"},
      {"UTC", 1927703103, "ends\n", "2031/02/01 09:05:03 ends\n"},
      {"UTC", 1927703103, "", "2031/02/01 09:05:03 \n"},
      {"UTC", -30627460800, "old", "0999/06/15 12:00:00 old\n"},   // 0999-06-15 12:00:00
      {"UTC", 253402300800, "far", "10000/01/01 00:00:00 far\n"},  // 10000-01-01 00:00:00
  };
  for (const Case& c : cases) {
    // No tzset here: the logger must notice a changed TZ by itself.
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(LogLine(c.when, c.message), c.line) << "TZ=" << c.tz << " when=" << c.when;
  }
}

// Points standard error at a file for the length of a test.
class StderrCapture {
 public:
  StderrCapture() {
    char name[] = "/tmp/report_test.XXXXXX";
    file_ = mkstemp(name);
    unlink(name);
    saved_ = dup(STDERR_FILENO);
    dup2(file_, STDERR_FILENO);
  }
  ~StderrCapture() {
    Restore();
    close(file_);
    close(saved_);
  }
  void Restore() { dup2(saved_, STDERR_FILENO); }
  [[nodiscard]] std::string Contents() const {
    std::string text;
    char buffer[256];
    for (off_t at = 0;;) {
      const ssize_t n = pread(file_, buffer, sizeof buffer, at);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  int file_;
  int saved_;
};

TEST_F(LogTest, LogWritesTheLineToStandardError) {
  setenv("TZ", "Pacific/Kiritimati", 1);
  const std::string message(64, 'f');
  StderrCapture capture;
  const std::time_t before = std::time(nullptr);
  Log(message);
  const std::time_t after = std::time(nullptr);
  capture.Restore();
  const std::string written = capture.Contents();
  EXPECT_TRUE(written == LogLine(before, message) || written == LogLine(after, message)) << written;
  EXPECT_EQ(written.size(), 85u);
}

TEST_F(LogTest, LogIgnoresAClosedStandardErrorAndKeepsErrno) {
  StderrCapture capture;  // restores standard error afterwards
  close(STDERR_FILENO);
  errno = EDOM;
  Log("lost");
  EXPECT_EQ(errno, EDOM);
}

}  // namespace
