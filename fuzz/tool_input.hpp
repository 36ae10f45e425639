// What the fuzz targets of the tool's input readers share: the input as a file, as the readers
// open one, and the check that a refusal is fit to show.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "../tests/test_text.hpp"
#include "fuzz_check.hpp"
#include "tool/entries.hpp"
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

// Whether `text` is UTF-8, by the tests' own decoder.
inline bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = testing::DecodeUtf8(text, i);
    if (!c) return false;
    i += c->length;
  }
  return true;
}

// The options of the entries that an input's first byte, `flags`, chooses for `format` (see
// README.md): bit 0 records (check), bit 1 with bit 0 records without a coordinate (locate),
// bit 2 an id (CSV: the column "id"; GeoJSON: the property "name"), bit 3 (CSV) the coordinate's
// columns named "y" and "x".
inline tool::InputOptions OptionsOf(std::uint8_t flags, tool::InputFormat format) {
  tool::InputOptions options;
  options.format = format;
  options.record = (flags & 1) != 0;
  options.coordinate = !(options.record && (flags & 2) != 0);
  const bool csv = format == tool::InputFormat::kCsv;
  if ((flags & 4) != 0) (csv ? options.idColumn : options.idProperty).emplace(csv ? "id" : "name");
  if (csv && (flags & 8) != 0) {
    options.latColumn.emplace(1, 'y');
    options.lonColumn.emplace(1, 'x');
  }
  return options;
}

// What an entry that a reader takes holds, for the options it was read with: a coordinate
// within range, an id in UTF-8, a record of two 32-byte encodings.
inline void CheckFields(const tool::Fields& fields, const tool::InputOptions& options,
                        std::span<const std::uint8_t> input) {
  if (options.coordinate) {
    const auto [lat, lon] = fields.coordinate;
    Require(std::abs(lat) <= 90 && std::abs(lon) <= 180, "coordinate out of range", input);
  }
  Require(!fields.id || IsUtf8(*fields.id), "an id that is not UTF-8", input);
  if (options.record) {
    Require(fields.record.publicKey.size() == 32 && fields.record.locationCommitment.size() == 32,
            "a record's encodings are 32 bytes each", input);
  }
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
