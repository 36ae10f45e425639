#include "ovrin/platform/panic.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace ovrin {
namespace {

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void Panic(std::string_view message) {
  std::string head = "panic: ";
  head.append(message).append("\n\n");
  WriteAll(STDERR_FILENO, head.data(), head.size());
  void* frames[64];
  int depth = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  // No exit handlers and no stdio flush: nothing half-made may reach standard output.
  ::_exit(2);
}

}  // namespace ovrin
