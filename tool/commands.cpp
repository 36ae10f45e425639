#include "tool/commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <span>

#include "ovrin/common/check.hpp"
#include "platform/write_all.hpp"
#include "tool/output.hpp"
#include "tool/progress.hpp"
#include "tool/values.hpp"

namespace ovrin::tool {
namespace {

// More records than anyone will wait for: the total is not shown.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

Output StandardOutput() { return {STDOUT_FILENO, "standard output"}; }

int Refuse(const Error& error) {
  Complain(error.message);
  return kError;
}

std::span<const std::uint8_t> AsSpan(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// The coordinates in the rest of a regular file, by a pass of its own that reads ahead of the
// records; nullopt for any other input. A line that cannot be read ends the count where the
// records will end.
std::optional<std::uint64_t> CountCoordinates(const Lines& lines) {
  std::optional<Lines> again = lines.Again();
  if (!again) return std::nullopt;
  std::uint64_t count = 0;
  for (;;) {
    const auto read = again->Next();
    if (!read) return count;
    const std::optional<std::string_view>& line = *read;
    if (!line) return count;
    count += IsSkipped(*line) ? 0 : 1;
  }
}

// The progress line goes to standard error when that is a terminal, but not when standard
// output is a terminal too: the records on the screen show how far the run is, and a line
// drawn between them could be cleared only while it fits the terminal's width.
bool MayShowProgress(bool quiet) {
  return !quiet && ::isatty(STDERR_FILENO) == 1 && ::isatty(STDOUT_FILENO) != 1;
}

}  // namespace

int Unwritten(const Output& out, const Error& error) {
  return out.ReaderGone() ? kReaderGone : Refuse(error);
}

void Complain(std::string_view message) {
  std::string line = "ovrin-tool: ";
  line.append(Printable(message)).append("\n");
  (void)WriteAll(STDERR_FILENO, line);
}

int Generate(const GenerateOptions& options) {
  std::optional<Lines> lines;
  if (options.input) {
    auto opened = Lines::Open(*options.input);
    if (!opened) return Refuse(opened.error());
    lines.emplace(std::move(*opened));
  }
  // A file's coordinates are counted only for the progress line, which shows the time left.
  const bool mayShow = MayShowProgress(options.quiet);
  std::optional<std::uint64_t> total = options.count;
  if (lines) {
    const auto coordinates = mayShow ? CountCoordinates(*lines) : std::nullopt;
    const bool fits =
        coordinates && (*coordinates == 0 || options.count <= kMaxCount / *coordinates);
    total = fits ? std::optional(*coordinates * options.count) : std::nullopt;
  }
  const bool many = !total || *total > 1;
  Progress progress(STDERR_FILENO, mayShow && many, total);

  // Each coordinate is asked for `count` times in a row; the one given as arguments is the only
  // one when there is no input.
  Coordinate current = options.coordinate.value_or(Coordinate{});
  std::uint64_t repeats = lines ? 0 : options.count;
  const NextCoordinate next = [&]() -> Result<std::optional<Coordinate>> {
    if (repeats > 0) {
      --repeats;
      return current;
    }
    if (!lines) return std::nullopt;
    for (;;) {
      auto line = lines->Next();
      if (!line) return std::unexpected(line.error());
      if (!*line) return std::nullopt;
      auto parsed = ParseCoordinateLine(**line);
      if (!parsed) return Wrap(lines->Where(), parsed.error());
      if (*parsed) {
        current = **parsed;
        repeats = options.count - 1;
        return current;
      }
    }
  };

  Output out = StandardOutput();
  std::uint64_t done = 0;
  const AddressSink sink = [&](const AddressInfo& info) -> Status {
    auto written = out.Write(options.format == Format::kJson ? RecordJson(info) : RecordDump(info));
    if (!written) return written;
    progress.Update(++done);
    return {};
  };

  // No more threads than records.
  unsigned jobs = options.jobs;
  if (total) jobs = static_cast<unsigned>(std::clamp<std::uint64_t>(*total, 1, jobs));
  const Status status = GenerateAddresses(next, options.bits, jobs, sink);
  progress.Clear();
  return status ? kSuccess : Unwritten(out, status.error());
}

int Cell(const CellOptions& options) {
  auto cell =
      ConvertToPrecisionGrid(options.coordinate.lat, options.coordinate.lon, options.precision);
  if (!cell) return Refuse(cell.error());
  auto text = CellJson(*cell);
  if (!text) return Refuse(text.error());
  Output out = StandardOutput();
  const Status written = out.Write(*text);
  return written ? kSuccess : Unwritten(out, written.error());
}

int Check(const CheckOptions& options) {
  auto cell = AddressCell(options.coordinate.lat, options.coordinate.lon);
  if (!cell) return Refuse(cell.error());
  auto locationPoint = LocationPoint(*cell);
  if (!locationPoint) return Refuse(locationPoint.error());

  Output out = StandardOutput();
  bool allMatch = true;
  // Both encodings must be points before anything is said about the record.
  const auto checkOne = [&](const RecordLine& record, const std::string& keyName,
                            const std::string& commitmentName) -> Status {
    const ed25519::Group group;
    auto publicKey = group.Decode(AsSpan(record.publicKey));
    if (!publicKey) return Wrap(keyName, publicKey.error());
    auto commitment = group.Decode(AsSpan(record.locationCommitment));
    if (!commitment) return Wrap(commitmentName, commitment.error());
    const bool match = CommitsTo(*publicKey, *commitment, *locationPoint);
    allMatch &= match;
    return out.Write(CheckJson(record.publicKey, match));
  };

  if (options.record) {
    if (auto checked = checkOne(*options.record, "--public-key", "--commitment"); !checked) {
      return Unwritten(out, checked.error());
    }
    return allMatch ? kSuccess : kNoMatch;
  }
  Lines lines(STDIN_FILENO, "standard input");
  std::uint64_t records = 0;
  for (;;) {
    const auto read = lines.Next();
    if (!read) return Refuse(read.error());
    const std::optional<std::string_view>& line = *read;
    if (!line) break;
    const auto parsed = ParseRecordLine(*line);
    if (!parsed) return Refuse(Wrap(lines.Where(), parsed.error()).error());
    const std::optional<RecordLine>& record = *parsed;
    if (!record) continue;
    ++records;
    const std::string where = lines.Where() + ": ";
    if (auto checked = checkOne(*record, where + "publicKey", where + "locationCommitment");
        !checked) {
      return Unwritten(out, checked.error());
    }
  }
  // Nothing read is nothing shown to match: a failed run before this one must not pass.
  if (records == 0) {
    Complain("no record read");
    return kNoMatch;
  }
  return allMatch ? kSuccess : kNoMatch;
}

}  // namespace ovrin::tool
