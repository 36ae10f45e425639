// What the fuzz targets of the tool's input readers share: the input as a file, as the readers
// open one, and the check that a refusal is fit to show.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "tool/values.hpp"

namespace ovrin::fuzz {

// Each quoted field shows at most 40 characters of at most 10 bytes each (\U0010ffff); the
// parser's reason and the rest of a message are short texts of their own.
inline constexpr std::size_t kLongestMessage = 1024;

// A refusal is short and shows nothing that a terminal would act on, however long or hostile
// the input.
inline void CheckMessage(const std::string& message, std::span<const std::uint8_t> input) {
  Require(message.size() <= kLongestMessage,
          "message longer than " + std::to_string(kLongestMessage) +
              " bytes: " + std::to_string(message.size()),
          input);
  Require(tool::Printable(message) == message, "message holds what Printable escapes", input);
}

// `bytes` in an anonymous file in memory, read from its start: a regular file, as the tool's
// readers meet one, that a path in /proc names too.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view bytes, std::span<const std::uint8_t> input)
      : fd_(::memfd_create("ovrin-fuzz", MFD_CLOEXEC)) {
    Require(fd_ >= 0, "memfd_create failed", input);
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      Require(n > 0, "cannot write the input to its file", input);
      done += static_cast<std::size_t>(n);
    }
    Rewind();
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(fd_); }

  [[nodiscard]] int Fd() const { return fd_; }
  [[nodiscard]] std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  void Rewind() const { (void)::lseek(fd_, 0, SEEK_SET); }

 private:
  int fd_;
};

}  // namespace ovrin::fuzz
