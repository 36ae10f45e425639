// The tool's CSV reader on any bytes, held to a reference parser of RFC 4180 written here from
// the grammar (the whole text at once, not line by line as the reader goes): a text that the
// reference reads whole is read to the same records and fields without a fault, and a text the
// reader reads without a fault is one the reference reads whole. Every record read writes back
// (CsvField, commas) to a line that reads again to the same fields. The entries read from the
// file as the tool's commands ask for them have coordinates within range, ids in UTF-8 and
// records of two 32-byte encodings, and every refusal is short and printable.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tool/csv.hpp"
#include "tool/entries.hpp"
#include "tool_input.hpp"

namespace {

using ovrin::fuzz::CheckFields;
using ovrin::fuzz::CheckMessage;
using ovrin::fuzz::MemoryFile;
using ovrin::fuzz::OptionsOf;
using ovrin::fuzz::Require;
using Records = std::vector<std::vector<std::string>>;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The records of `text` by the grammar, with the line breaks LF and CR LF (a CR that is neither
// part of one nor the last byte is text): a byte order mark at the start, blank lines, and
// records of fields separated by commas, a field either quoted (any bytes but a lone quote
// inside, "" for a quote) or unquoted (no quote, comma or line break). nullopt when the text
// is not of this grammar.
std::optional<Records> ReferenceRecords(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::size_t n = text.size();
  // The length of the line break at i, 0 for none; a CR as the last byte ends the last line.
  const auto lineBreak = [&](std::size_t i) -> std::size_t {
    if (i >= n) return 0;
    if (text[i] == '\n') return 1;
    if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') return 2;
    return text[i] == '\r' && i + 1 == n ? 1 : 0;
  };
  Records records;
  std::size_t i = 0;
  while (i < n) {
    if (const std::size_t blank = lineBreak(i); blank > 0) {
      i += blank;
      continue;
    }
    std::vector<std::string> fields;
    for (;;) {
      std::string field;
      if (i < n && text[i] == '"') {
        for (++i;; ++i) {
          if (i == n) return std::nullopt;
          if (text[i] != '"') {
            field += text[i];
          } else if (i + 1 < n && text[i + 1] == '"') {
            field += '"';
            ++i;
          } else {
            ++i;
            break;
          }
        }
      } else {
        while (i < n && text[i] != ',' && text[i] != '"' && lineBreak(i) == 0) field += text[i++];
        if (i < n && text[i] == '"') return std::nullopt;
      }
      fields.push_back(std::move(field));
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      if (i == n) break;
      const std::size_t end = lineBreak(i);
      if (end == 0) return std::nullopt;  // text after a closing quote
      i += end;
      break;
    }
    records.push_back(std::move(fields));
  }
  return records;
}

// Every record the reader gives for `text`, or nullopt when it gave a fault or an error; the
// faults and errors are checked on the way.
std::optional<Records> ReaderRecords(std::string_view text, std::span<const std::uint8_t> input) {
  const MemoryFile file(text, input);
  ovrin::tool::Lines lines(file.Fd(), "fuzz.csv");
  ovrin::tool::CsvReader reader(lines);
  Records records;
  bool whole = true;
  for (;;) {
    auto next = reader.Next();
    if (!next) {
      CheckMessage(next.error().message, input);
      return std::nullopt;
    }
    const std::optional<ovrin::tool::CsvRecord>& read = *next;
    if (!read) break;
    const ovrin::tool::CsvRecord& record = *read;
    if (!record.fields) {
      CheckMessage(record.fields.error().message, input);
      whole = false;
      continue;
    }
    records.push_back(*record.fields);
  }
  if (!whole) return std::nullopt;
  return records;
}

// The fields written as a row after a header row, and read back.
void CheckRewrite(const std::vector<std::string>& fields, std::span<const std::uint8_t> input) {
  // One empty field is written as an empty row, which is a blank line: no row of the tool's is.
  if (fields.size() == 1 && fields[0].empty()) return;
  std::string text = "header\n";
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k > 0) text += ',';
    text += ovrin::tool::CsvField(fields[k]);
  }
  text += '\n';
  const auto again = ReaderRecords(text, input);
  Require(again.has_value() && again->size() == 2 && (*again)[1] == fields,
          "a record written with CsvField reads back to its fields", input);
}

// The file read as entries for the options that `flags` chooses.
void CheckEntries(std::uint8_t flags, std::string_view text, std::span<const std::uint8_t> input) {
  const MemoryFile file(text, input);
  ovrin::tool::InputOptions options = OptionsOf(flags, ovrin::tool::InputFormat::kCsv);
  options.path = file.Path();
  auto reader = ovrin::tool::EntryReader::Open(options);
  if (!reader) {
    CheckMessage(reader.error().message, input);
    return;
  }
  for (;;) {
    auto next = (*reader)->Next();
    if (!next) {
      CheckMessage(next.error().message, input);
      return;
    }
    const std::optional<ovrin::tool::Entry>& read = *next;
    if (!read) return;
    const ovrin::tool::Entry& entry = *read;
    if (!entry.fields) {
      CheckMessage((*reader)->Where(entry.line) + ": " + entry.fields.error().message, input);
      continue;
    }
    CheckFields(*entry.fields, options, input);
    Require(entry.fields->id.has_value() == options.idColumn.has_value(),
            "an id without its column", input);
  }
}

}  // namespace

// Byte 0 chooses the options of the entries (OptionsOf); the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::optional<Records> reference = ReferenceRecords(text);
  const std::optional<Records> read = ReaderRecords(text, input);
  Require(
      reference.has_value() == read.has_value(),
      reference ? "a text of the grammar read with a fault" : "a text off the grammar read whole",
      input);
  if (reference && read) Require(*reference == *read, "records other than the grammar's", input);
  if (read) {
    for (const auto& fields : *read) CheckRewrite(fields, input);
  }
  CheckEntries(data[0], text, input);
  return 0;
}
