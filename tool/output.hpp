// What the tool writes: one record, cell or check result per line (the dump: six lines), each
// handed to the output in one piece.
#pragma once

#include <string>
#include <string_view>

#include "ovrin/common/address.hpp"
#include "ovrin/common/latlon.hpp"
#include "ovrin/error.hpp"

namespace ovrin::tool {

// {"publicKey":"<64 hex>","locationCommitment":"<64 hex>","zkpProof":"<r>|<P>"} and a line
// break: the record's declared keys, in its order.
[[nodiscard]] std::string RecordJson(const AddressInfo& info);

// What the program ovrin writes for a record: its success line and the five-line dump.
[[nodiscard]] std::string RecordDump(const AddressInfo& info);

// {"cell":[a,b],"bytes":"[a,b]","text":"[a b]","locationPoint":"<64 hex>"} and a line break.
[[nodiscard]] Result<std::string> CellJson(const SafeLatitudeLongitude& cell);

// {"publicKey":"<64 hex>","match":true|false} and a line break; `publicKey` is the raw
// encoding.
[[nodiscard]] std::string CheckJson(std::string_view publicKey, bool match);

// Writes whole texts to a file descriptor, which it does not close.
class Output {
 public:
  Output(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  // All of `text`, or an error such as "cannot write to standard output: No space left on
  // device". On a regular file a text is whole or absent: when only part of it went out (a
  // full disk, a file size limit), the file is cut back to where the text began, so that a
  // later reader finds only whole records.
  [[nodiscard]] Status Write(std::string_view text);
  // Whether a write failed because the reading end of a pipe was closed.
  [[nodiscard]] bool ReaderGone() const { return readerGone_; }

 private:
  int fd_;
  std::string name_;
  bool readerGone_ = false;
};

}  // namespace ovrin::tool
