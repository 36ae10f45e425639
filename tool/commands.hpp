// The tool's subcommands, once their arguments are read. Each returns the exit status: 0
// success, 1 a check in which some record did not match (or none was read), 2 an error (said on
// standard error); or kReaderGone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ovrin/common/batch.hpp"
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

class Output;
// How a command whose write to `out` failed with `error` ends: quietly (kReaderGone) when the
// reader has gone away, else as an error that is said.
int Unwritten(const Output& out, const Error& error);

enum class Format { kJson, kDump };

struct GenerateOptions {
  std::optional<Coordinate> coordinate;  // one coordinate, or
  std::optional<std::string> input;      // a file of them ("-" for standard input)
  std::int64_t bits = 256;
  std::uint64_t count = 1;  // addresses per coordinate
  unsigned jobs = 1;
  Format format = Format::kJson;
  bool quiet = false;
};
int Generate(const GenerateOptions& options);

struct CellOptions {
  Coordinate coordinate{};
  double precision = 100;
};
int Cell(const CellOptions& options);

struct CheckOptions {
  Coordinate coordinate{};
  // One record given as arguments; the records on standard input otherwise.
  std::optional<RecordLine> record;
};
int Check(const CheckOptions& options);

}  // namespace ovrin::tool
