// The entries of an input file, whatever its format: one coordinate a line (lines.hpp and
// input.hpp), CSV with a header row (csv.hpp), or GeoJSON (geojson.hpp). Each entry gives a
// coordinate, an id to join the result back to its row, and for check a record; or the reason
// it is bad, which the caller reports and, keeping going, skips.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovrin/common/batch.hpp"
#include "ovrin/error.hpp"
#include "tool/input.hpp"

namespace ovrin::tool {

enum class InputFormat { kLines, kCsv, kGeoJson };

// "lines", "csv" or "geojson".
[[nodiscard]] Result<InputFormat> ParseInputFormat(std::string_view name);
// The format a file's name stands for: .csv for CSV, .geojson, .geojsonl, .geojsons and .json
// for GeoJSON (any case), one coordinate a line for everything else and standard input.
[[nodiscard]] InputFormat FormatOfPath(std::string_view path);

struct InputOptions {
  std::string path = "-";             // "-" for standard input
  std::optional<InputFormat> format;  // FormatOfPath(path) when not given
  // CSV: the columns of the coordinate, when they are not found by name, and of the id.
  std::optional<std::string> latColumn, lonColumn, idColumn;
  // GeoJSON: the property that holds the id (a Feature's own "id" otherwise); one coordinate a
  // line: the key of a JSON line that holds it.
  std::optional<std::string> idProperty;
  // check: each entry is a record (publicKey and locationCommitment), with its coordinate when
  // `coordinate` is set.
  bool record = false;
  bool coordinate = true;
};

struct Fields {
  Coordinate coordinate{};  // when the options ask for one
  std::optional<std::string> id;
  RecordLine record;  // when the options ask for one
};

// The most of an entry's text that is kept for the report of a bad one: 200 characters of up
// to four bytes each.
inline constexpr std::size_t kKeptInputBytes = 800;

struct Entry {
  std::uint64_t line = 0;  // where it starts, from 1
  std::string input;       // its text, its first kKeptInputBytes at most
  Result<Fields> fields;   // or why the entry is bad
};

class EntryReader {
 public:
  // The reader for `options`; a CSV header without the columns asked for, an input that cannot
  // be opened or that is empty where a format needs a header or a document, is an error.
  [[nodiscard]] static Result<std::unique_ptr<EntryReader>> Open(const InputOptions& options);
  EntryReader() = default;
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;
  virtual ~EntryReader() = default;

  // The next entry, skipped lines left out; nullopt at the end. An error, which names where it
  // happened, when the input cannot be read further.
  [[nodiscard]] virtual Result<std::optional<Entry>> Next() = 0;
  // Whether the entries may carry ids.
  [[nodiscard]] virtual bool CarriesIds() const = 0;
  // The input's name in messages: the file's, or "standard input".
  [[nodiscard]] virtual const std::string& Name() const = 0;
  // "places.csv, line 7".
  [[nodiscard]] std::string Where(std::uint64_t line) const;
};

// The columns of the latitude and the longitude in a CSV header: those named, or else the one
// of each that a usual name gives.
[[nodiscard]] Result<std::pair<std::size_t, std::size_t>> CoordinateColumns(
    const std::vector<std::string>& header, const std::optional<std::string>& latColumn,
    const std::optional<std::string>& lonColumn);

// Whether the options fit the input's format: the column options are for CSV, --id-property for
// the other two.
[[nodiscard]] Status CheckInputOptions(const InputOptions& options);

// For a regular file of coordinates a line or of CSV, the entries it holds, by a pass of its own
// that leaves the reader alone (bad entries count too; the count ends where reading fails);
// nullopt for any other input, and for GeoJSON.
[[nodiscard]] std::optional<std::uint64_t> CountEntries(const InputOptions& options);

// A text as an id is kept: valid UTF-8 (the record is JSON), or why it is not.
[[nodiscard]] Result<std::string> CheckedId(std::string text);

}  // namespace ovrin::tool
