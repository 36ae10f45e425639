#include "tool/commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <span>

#include "ovrin/common/check.hpp"
#include "platform/write_all.hpp"
#include "tool/output.hpp"
#include "tool/progress.hpp"

namespace ovrin::tool {
namespace {

Output StandardOutput() { return {STDOUT_FILENO, "standard output"}; }

// "coords.txt, line 7": where the line last read came from.
std::string Where(const Lines& lines) {
  return lines.Name() + ", line " + std::to_string(lines.Number());
}

int Refuse(const Error& error) {
  Complain(error.message);
  return kError;
}

std::span<const std::uint8_t> AsSpan(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// The number of records asked for, where the input is known before they are made.
std::optional<std::uint64_t> Total(const std::optional<Lines>& lines, std::uint64_t count) {
  if (!lines) return count;
  const auto coordinates = lines->CountUnskipped();
  if (!coordinates) return std::nullopt;
  if (*coordinates != 0 && count > std::numeric_limits<std::uint64_t>::max() / *coordinates) {
    return std::nullopt;  // more than anyone will wait for
  }
  return *coordinates * count;
}

}  // namespace

void Complain(std::string_view message) {
  std::string line = "ovrin-tool: ";
  line.append(message).append("\n");
  (void)WriteAll(STDERR_FILENO, line);
}

int Generate(const GenerateOptions& options) {
  std::optional<Lines> lines;
  if (options.input) {
    auto opened = Lines::Open(*options.input);
    if (!opened) return Refuse(opened.error());
    lines.emplace(std::move(*opened));
  }
  const std::optional<std::uint64_t> total = Total(lines, options.count);
  const bool many = !total || *total > 1;
  Progress progress(STDERR_FILENO, many && !options.quiet && ::isatty(STDERR_FILENO) == 1, total);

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
      if (!parsed) return Wrap(Where(*lines), parsed.error());
      if (*parsed) {
        current = **parsed;
        repeats = options.count - 1;
        return current;
      }
    }
  };

  const Output out = StandardOutput();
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
  return status ? kSuccess : Refuse(status.error());
}

int Cell(const CellOptions& options) {
  auto cell =
      ConvertToPrecisionGrid(options.coordinate.lat, options.coordinate.lon, options.precision);
  if (!cell) return Refuse(cell.error());
  auto text = CellJson(*cell);
  if (!text) return Refuse(text.error());
  const Status written = StandardOutput().Write(*text);
  return written ? kSuccess : Refuse(written.error());
}

int Check(const CheckOptions& options) {
  auto cell = AddressCell(options.coordinate.lat, options.coordinate.lon);
  if (!cell) return Refuse(cell.error());
  auto locationPoint = LocationPoint(*cell);
  if (!locationPoint) return Refuse(locationPoint.error());

  const Output out = StandardOutput();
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
      return Refuse(checked.error());
    }
    return allMatch ? kSuccess : kNoMatch;
  }
  Lines lines(STDIN_FILENO, "standard input");
  for (;;) {
    const auto read = lines.Next();
    if (!read) return Refuse(read.error());
    const std::optional<std::string>& line = *read;
    if (!line) break;
    const auto parsed = ParseRecordLine(*line);
    if (!parsed) return Refuse(Wrap(Where(lines), parsed.error()).error());
    const std::optional<RecordLine>& record = *parsed;
    if (!record) continue;
    const std::string where = Where(lines) + ": ";
    if (auto checked = checkOne(*record, where + "publicKey", where + "locationCommitment");
        !checked) {
      return Refuse(checked.error());
    }
  }
  return allMatch ? kSuccess : kNoMatch;
}

}  // namespace ovrin::tool
