// The tool's input: lines read from a file or standard input, and what one line may hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ovrin/common/batch.hpp"
#include "ovrin/error.hpp"

namespace ovrin::tool {

// The lines of a file, or of standard input for "-". A regular file is read whole when it is
// opened, so that what is left in it is known; anything else (a pipe, a terminal) is read as
// the lines come.
class Lines {
 public:
  static Result<Lines> Open(const std::string& path);
  // Reads from `fd` (not closed here), naming it `name` in messages.
  Lines(int fd, std::string name);
  Lines(Lines&& other) noexcept;
  Lines& operator=(Lines&&) = delete;
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  ~Lines();

  // The next line without its line break (nor a carriage return before it), nullopt at the
  // end; a last line without a line break counts too.
  [[nodiscard]] Result<std::optional<std::string>> Next();
  // The number of the line that Next returned last, from 1.
  [[nodiscard]] std::uint64_t Number() const { return number_; }
  [[nodiscard]] const std::string& Name() const { return name_; }
  // How many of the lines not yet returned are not skipped (see IsSkipped); nullopt when the
  // input has not been read to its end.
  [[nodiscard]] std::optional<std::uint64_t> CountUnskipped() const;

 private:
  // Reads until a line break is buffered or the input ends.
  Status Fill();

  int fd_;
  bool owned_ = false;
  std::string name_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool ended_ = false;
  std::uint64_t number_ = 0;
};

// Blank lines (spaces and tabs only) and lines whose first other character is "#".
[[nodiscard]] bool IsSkipped(std::string_view line);

// One coordinate: "LAT,LON", "LAT LON" (blanks and tabs around either), or a JSON object with
// the numbers "lat" and "lon" (other keys are ignored). Both are range-checked. nullopt for a
// skipped line.
[[nodiscard]] Result<std::optional<Coordinate>> ParseCoordinateLine(std::string_view line);

// The two encodings of a record as generate writes it: a JSON object with the hexadecimal
// strings "publicKey" and "locationCommitment" (other keys, such as "zkpProof", are ignored),
// decoded to their 32 bytes each but not yet checked as points. nullopt for a skipped line.
struct RecordLine {
  std::string publicKey;
  std::string locationCommitment;
};
[[nodiscard]] Result<std::optional<RecordLine>> ParseRecordLine(std::string_view line);

}  // namespace ovrin::tool
