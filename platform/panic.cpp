#include "ovrin/platform/panic.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <string>

#include "platform/write_all.hpp"

namespace ovrin {

void Panic(std::string_view message) {
  std::string head = "panic: ";
  head.append(message).append("\n\n");
  (void)WriteAll(STDERR_FILENO, head);
  void* frames[64];
  int depth = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  // No exit handlers and no stdio flush: nothing half-made may reach standard output.
  ::_exit(2);
}

}  // namespace ovrin
