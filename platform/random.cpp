#include "ovrin/platform/random.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace ovrin::random {
namespace {

// Through the C library's wrapper rather than syscall(2), so that the call can be interposed.
int ReadGetrandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int ReadUrandom(std::span<std::uint8_t> out) {
  int fd;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int err = 0;
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) {
      err = EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return err;
}

class SystemSource final : public Source {
 public:
  Status Fill(std::span<std::uint8_t> out) override {
    int first = ReadGetrandom(out);
    if (first == 0) return {};
    // getrandom(2) may be missing (old kernels) or refused (seccomp filters).
    int second = ReadUrandom(out);
    if (second == 0) return {};
    return Fail(std::string("random source failed: getrandom: ") + std::strerror(first) +
                "; /dev/urandom: " + std::strerror(second));
  }
};

SystemSource system_source;
// Draws on any thread read it while a test or an embedding program may swap it: release on the
// swap and acquire on the read make the new source's construction visible before its first use.
std::atomic<Source*> current{&system_source};

}  // namespace

Source& System() { return system_source; }

Source& Current() { return *current.load(std::memory_order_acquire); }

Source* Replace(Source* source) {
  return current.exchange(source != nullptr ? source : &system_source, std::memory_order_acq_rel);
}

}  // namespace ovrin::random
