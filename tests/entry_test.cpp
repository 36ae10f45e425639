#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "ovrin/report/report.hpp"

namespace ovrin::report {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

const std::regex kLogLine(R"(\d{4,}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n)");

// The text of the one log line on standard error, or "<no single log line>".
std::string LoggedMessage(const std::string& err) {
  std::smatch m;
  if (!std::regex_match(err, m, kLogLine)) return "<no single log line>: " + err;
  return m[1];
}

std::string ReadAll(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, n);
  return text;
}

TEST(Entry, HexBytes) {
  EXPECT_EQ(HexBytes(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(HexBytes(""), "");
}

TEST(Entry, DeliveredReportThenLogLine) {
  const AddressInfo info{std::string(32, '\x01'), std::string(32, 'A'), "1f|2e"};
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  CaptureStderr();
  EXPECT_EQ(Report(info, fileno(out)), 0);
  EXPECT_EQ(LoggedMessage(GetCapturedStderr()),
            "0101010101010101010101010101010101010101010101010101010101010101");
  const std::string text = ReadAll(out);
  EXPECT_EQ(text.rfind(kSuccessLine, 0), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
  EXPECT_EQ(std::fclose(out), 0);
}

TEST(Entry, ErrorResultIsLoggedAndNothingIsPrinted) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  CaptureStderr();
  EXPECT_EQ(Report(std::unexpected(Error{"failed to generate ZKP: AnonGeoLocation is empty. Cannot "
                                         "generate ZKP"}),
                   fileno(out)),
            1);
  EXPECT_EQ(LoggedMessage(GetCapturedStderr()),
            "failed to generate ZKP: AnonGeoLocation is empty. Cannot generate ZKP");
  EXPECT_EQ(ReadAll(out), "");
  EXPECT_EQ(std::fclose(out), 0);
}

TEST(Entry, UndeliveredReportIsNotASuccess) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  CaptureStderr();
  EXPECT_EQ(Report(AddressInfo{std::string(32, '\0'), std::string(32, '\0'), "0|0"}, full), 1);
  EXPECT_EQ(LoggedMessage(GetCapturedStderr()),
            "failed to write the report to standard output: No space left on device");
  ::close(full);
}

}  // namespace
}  // namespace ovrin::report
