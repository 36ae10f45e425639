#include "tool/csv.hpp"

#include <utility>

namespace ovrin::tool {
namespace {

// Where the reading of a record is, between two characters.
enum class State { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted };

std::string FieldFault(std::size_t field, std::string_view reason) {
  std::string text = "field ";
  text.append(std::to_string(field)).append(": ").append(reason);
  return text;
}

}  // namespace

Result<std::optional<CsvRecord>> CsvReader::Next() {
  std::optional<std::string_view> line;
  for (;;) {
    auto read = lines_.Next();
    if (!read) return std::unexpected(read.error());
    line = *read;
    if (!line) return std::nullopt;
    if (!line->empty()) break;
  }

  CsvRecord record{.line = lines_.Number(), .text = {}, .fields = {}};
  std::vector<std::string> fields;
  // Most records quote nothing: their fields are what lies between the commas.
  if (line->find('"') == std::string_view::npos) {
    record.text = *line;
    for (std::size_t start = 0;;) {
      const std::size_t comma = line->find(',', start);
      fields.emplace_back(line->substr(start, comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    record.fields = std::move(fields);
    return record;
  }

  State state = State::kFieldStart;
  std::string field;
  const auto fault = [&](std::string_view reason) {
    record.fields = Fail(FieldFault(fields.size() + 1, reason));
    return record;
  };
  for (;;) {
    record.text.append(*line);
    for (const char c : *line) {
      switch (state) {
        case State::kFieldStart:
          if (c == '"') {
            state = State::kQuoted;
          } else if (c == ',') {
            fields.push_back(std::exchange(field, {}));
          } else {
            field += c;
            state = State::kUnquoted;
          }
          break;
        case State::kUnquoted:
          if (c == ',') {
            fields.push_back(std::exchange(field, {}));
            state = State::kFieldStart;
          } else if (c == '"') {
            return fault("a quote inside a field that does not start with one");
          } else {
            field += c;
          }
          break;
        case State::kQuoted:
          if (c == '"') {
            state = State::kQuoteInQuoted;
          } else {
            field += c;
          }
          break;
        case State::kQuoteInQuoted:
          if (c == '"') {
            field += '"';
            state = State::kQuoted;
          } else if (c == ',') {
            fields.push_back(std::exchange(field, {}));
            state = State::kFieldStart;
          } else {
            return fault("text after the closing quote");
          }
          break;
      }
    }
    if (state != State::kQuoted) break;
    // A line break inside quotes belongs to the field; the record goes on on the next line.
    const std::string_view lineBreak = lines_.Break();
    auto read = lines_.Next();
    if (!read) return std::unexpected(read.error());
    line = *read;
    if (!line) return fault("a quote that is not closed");
    field.append(lineBreak);
    record.text.append(lineBreak);
    if (record.text.size() + line->size() > kMaxLineBytes) {
      return Fail(lines_.Name() + ", line " + std::to_string(record.line) +
                  ": a record longer than 1 MiB");
    }
  }
  fields.push_back(std::move(field));
  record.fields = std::move(fields);
  return record;
}

std::string CsvField(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace ovrin::tool
