// Comma-separated values as RFC 4180 has them, read a record at a time from the tool's bounded
// lines, and a field quoted for writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovrin/error.hpp"
#include "tool/lines.hpp"

namespace ovrin::tool {

struct CsvRecord {
  std::uint64_t line = 0;  // the line on which the record starts
  std::string text;        // the record as read, with the line breaks inside its quotes
  // Its fields, unquoted; or what breaks the quoting rules, naming the field.
  Result<std::vector<std::string>> fields;
};

// Fields are separated by commas and records by line breaks (LF or CR LF). A field that starts
// with a double quote is quoted: it ends at the next lone quote, "" inside it is one quote, and
// commas and line breaks inside it are its own (kept as they are). A quote elsewhere in a field,
// text after a closing quote and a quote that is never closed break the rules; the record is
// then given with the reason, and reading goes on at the next line. Blank lines are skipped.
class CsvReader {
 public:
  explicit CsvReader(Lines& lines) : lines_(lines) {}

  // The next record; nullopt at the end. An error when the input cannot be read, has a line
  // longer than Lines allows, or a record longer than kMaxLineBytes.
  [[nodiscard]] Result<std::optional<CsvRecord>> Next();

 private:
  Lines& lines_;
};

// `field` as a CSV field: quoted, its quotes doubled, when it holds a comma, a quote, a carriage
// return or a line feed; as it is otherwise.
[[nodiscard]] std::string CsvField(std::string_view field);

}  // namespace ovrin::tool
