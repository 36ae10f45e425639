// Unbuffered output to a file descriptor, for the report and the fatal stop.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace ovrin {

// Writes all of `data`, retrying short writes and EINTR. Returns 0, or the errno of the write
// that failed.
inline int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace ovrin
