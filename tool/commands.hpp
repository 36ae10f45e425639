// The tool's subcommands, once their arguments are read. Each returns the exit status: 0
// success, 1 a check in which some record did not match (or none was read), 2 an error (said on
// standard error); or kReaderGone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ovrin/common/batch.hpp"
#include "tool/entries.hpp"
#include "tool/input.hpp"
#include "tool/lines.hpp"

namespace ovrin::tool {

inline constexpr int kSuccess = 0;
inline constexpr int kNoMatch = 1;
inline constexpr int kError = 2;
// Standard output's reader went away (a closed pipe): nothing is said, and the process ends
// as SIGPIPE ends cat or grep.
inline constexpr int kReaderGone = -1;

// "ovrin-tool: <message>" and a line break on standard error, the message made Printable.
void Complain(std::string_view message);
// How a command that fails with `error` ends: the error said (Complain), and kError.
int Refuse(const Error& error);

class Output;
// How a command whose write to `out` failed with `error` ends: quietly (kReaderGone) when the
// reader has gone away, else as an error that is said.
int Unwritten(const Output& out, const Error& error);

// Where the results go, and what becomes of bad entries of the input.
struct RunOptions {
  std::string output = "-";           // --output, "-" for standard output
  std::optional<std::string> errors;  // --errors
  bool keepGoing = false;
};

enum class Format { kJson, kCsv, kDump };

struct GenerateOptions {
  std::optional<Coordinate> coordinate;  // one coordinate, or
  std::optional<InputOptions> input;     // the entries of a file
  std::int64_t bits = 256;
  std::uint64_t count = 1;  // addresses per coordinate
  unsigned jobs = 1;
  Format format = Format::kJson;
  bool quiet = false;
  RunOptions run;
};
int Generate(const GenerateOptions& options);

enum class CellFormat { kJson, kGeoJson };

struct CellOptions {
  // One coordinate, a cell by its indices, or the entries of a file.
  std::optional<Coordinate> coordinate;
  std::optional<std::array<std::int64_t, 2>> index;
  std::optional<InputOptions> input;
  double precision = 100;
  bool bounds = false;  // the cell's boundary too (always with an index, and in GeoJSON)
  CellFormat format = CellFormat::kJson;
  bool quiet = false;  // no progress line for --input
  RunOptions run;
};
int Cell(const CellOptions& options);

struct CheckOptions {
  // The coordinate every record is checked against; without it each record's own.
  std::optional<Coordinate> coordinate;
  // One record given as arguments; the entries of `input` otherwise.
  std::optional<RecordLine> record;
  InputOptions input;
  // A match for a record whose cell holds a coordinate within this many metres.
  std::optional<double> within;
  unsigned jobs = 1;  // threads that build the table that finds a record's own cell
  RunOptions run;
};
int Check(const CheckOptions& options);

}  // namespace ovrin::tool
