// The unbuffered writer both programs use, on the descriptors that make writes come up short.
#include "ovrin/platform/write_all.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <string>
#include <thread>

namespace ovrin {
namespace {

// A non-blocking pipe that fills up says EAGAIN; the writer waits for room and loses nothing.
TEST(WriteAll, WaitsOnAFullNonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  std::string text(16 * static_cast<std::size_t>(capacity), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 % 251);

  std::string read;
  std::thread reader([&] {
    // Only once the pipe is full, so that the writer has met EAGAIN.
    for (int queued = 0; queued < capacity; std::this_thread::yield()) {
      ASSERT_EQ(::ioctl(fds[0], FIONREAD, &queued), 0);
    }
    ::fcntl(fds[0], F_SETFL, 0);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) read.append(buffer, n);
  });
  std::size_t written = 0;
  EXPECT_EQ(WriteAll(fds[1], text, written), 0);
  EXPECT_EQ(written, text.size());
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(read == text) << read.size() << " of " << text.size() << " bytes arrived";
}

TEST(WriteAll, AFailureSaysItsErrorAndHowMuchWentOut) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  std::size_t written = 1;
  EXPECT_EQ(WriteAll(full, "x", written), ENOSPC);
  EXPECT_EQ(written, 0U);
  ::close(full);
  EXPECT_EQ(WriteAll(-1, "x"), EBADF);
  EXPECT_EQ(WriteAll(-1, ""), 0) << "nothing to write, nothing written";
}

}  // namespace
}  // namespace ovrin
