#include "ovrin/platform/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/random_reader.hpp"
#include "test_support.hpp"

namespace ovrin::random {
namespace {

bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(SystemSource, CompletesReadsLongerThanOneCall) {
  // getrandom(2) returns at most 32 MiB - 1 per call, so this takes at least two.
  std::vector<std::uint8_t> buffer(40u << 20, 0);
  ASSERT_TRUE(System().Fill(buffer).has_value());
  EXPECT_FALSE(AllZero(std::span(buffer).last(4096)));
  EXPECT_FALSE(AllZero(std::span(buffer).subspan((32u << 20) - 4096, 4096)));
}

TEST(SystemSource, ReplacementAndRestore) {
  testing::FailingSource failing;
  std::uint8_t byte;
  {
    testing::ScopedSource scoped(failing);
    EXPECT_EQ(&Current(), &failing);
    EXPECT_FALSE(Fill({&byte, 1}).has_value());
  }
  EXPECT_EQ(&Current(), &System());
  EXPECT_TRUE(Fill({&byte, 1}).has_value());
}

// One answer of a read(2)-like call: a count of bytes (each the next byte of a counter), or -1
// with an errno value.
struct Answer {
  ssize_t result;
  int error = 0;
};

// Gives the answers in turn; past the last it fails the test, so that a reader that spins ends.
class ScriptedCall {
 public:
  explicit ScriptedCall(std::vector<Answer> answers) : answers_(std::move(answers)) {}
  ssize_t operator()(std::uint8_t* data, std::size_t size) {
    if (calls_ >= answers_.size()) {
      ADD_FAILURE() << "called again after " << calls_ << " calls";
      errno = ENOSYS;
      return -1;
    }
    const Answer answer = answers_[calls_++];
    if (answer.result < 0) {
      errno = answer.error;
      return -1;
    }
    // A call that claims more than it was asked for writes only what fits.
    const auto written = std::min(static_cast<std::size_t>(answer.result), size);
    for (std::size_t i = 0; i < written; ++i) data[i] = ++next_;
    return answer.result;
  }
  [[nodiscard]] std::size_t Calls() const { return calls_; }

 private:
  std::vector<Answer> answers_;
  std::size_t calls_ = 0;
  std::uint8_t next_ = 0;
};

TEST(SystemSourceReader, FillsWholeOrNamesTheFailureWithoutSpinning) {
  const struct {
    const char* what;
    std::vector<Answer> answers;
    int expected;  // what ReadFully returns
  } cases[] = {
      {"one call", {{8}}, 0},
      {"short reads", {{3}, {1}, {4}}, 0},
      {"interrupted, then whole", {{-1, EINTR}, {-1, EINTR}, {8}}, 0},
      {"no bytes at once", {{0}}, detail::kNoBytes},
      {"no bytes after a short read", {{5}, {0}}, detail::kNoBytes},
      {"an error", {{2}, {-1, EIO}}, EIO},
      {"refused", {{-1, ENOSYS}}, ENOSYS},
      {"failed with errno 0", {{-1, 0}}, EIO},
      {"more than asked for", {{9}}, detail::kTooManyBytes},
      {"more than the rest", {{6}, {3}}, detail::kTooManyBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedCall call(c.answers);
    std::vector<std::uint8_t> out(8, 0);
    EXPECT_EQ(detail::ReadFully(call, out), c.expected);
    EXPECT_EQ(call.Calls(), c.answers.size());
    if (c.expected == 0) {
      EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));  // in order, whole
    }
  }
}

TEST(SystemSourceReader, FallsBackToTheDeviceAndNamesBothFailures) {
  std::vector<std::uint8_t> out(4, 0);
  int deviceReads = 0;
  const auto device = [&](int result) {
    return [&deviceReads, result](std::span<std::uint8_t> bytes) {
      ++deviceReads;
      if (result == 0) std::fill(bytes.begin(), bytes.end(), 0xd0);
      return result;
    };
  };
  const auto getrandom = [](int result) {
    return [result](std::span<std::uint8_t> bytes) {
      if (result == 0) std::fill(bytes.begin(), bytes.end(), 0x9e);
      return result;
    };
  };

  ASSERT_TRUE(detail::FillFromEither(getrandom(0), device(0), out));
  EXPECT_EQ(out, std::vector<std::uint8_t>(4, 0x9e));
  EXPECT_EQ(deviceReads, 0) << "the device is read only when getrandom fails";

  ASSERT_TRUE(detail::FillFromEither(getrandom(detail::kNoBytes), device(0), out));
  EXPECT_EQ(out, std::vector<std::uint8_t>(4, 0xd0));
  EXPECT_EQ(deviceReads, 1);

  const Status failed = detail::FillFromEither(getrandom(detail::kNoBytes), device(EACCES), out);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "random source failed: getrandom: returned no bytes; /dev/urandom: Permission denied");
  const Status failed2 =
      detail::FillFromEither(getrandom(ENOSYS), device(detail::kTooManyBytes), out);
  ASSERT_FALSE(failed2);
  EXPECT_EQ(failed2.error().message,
            "random source failed: getrandom: Function not implemented; /dev/urandom: returned "
            "more bytes than asked for");
}

}  // namespace
}  // namespace ovrin::random
