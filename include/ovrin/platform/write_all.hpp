// Unbuffered output to a file descriptor, for the report, the tool and the fatal stop.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace ovrin {

// Writes all of `data`, retrying short writes and EINTR. A descriptor that another program left
// non-blocking says EAGAIN when the reader falls behind; that is waited out with poll, as a
// blocking write would wait. Returns 0, or the errno of the write that failed; `written` is
// the number of bytes of `data` that went out either way.
inline int WriteAll(int fd, std::string_view data, std::size_t& written) {
  written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n >= 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
    // An error or hang-up on the descriptor shows in the next write, which says what it is.
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
  }
  return 0;
}

inline int WriteAll(int fd, std::string_view data) {
  std::size_t written = 0;
  return WriteAll(fd, data, written);
}

}  // namespace ovrin
