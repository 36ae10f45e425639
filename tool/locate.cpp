#include "tool/locate.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "ovrin/common/locate.hpp"
#include "ovrin/report/report.hpp"
#include "tool/commands.hpp"
#include "tool/output.hpp"

namespace ovrin::tool {

std::string LocationJson(std::string_view publicKey, const Result<SafeLatitudeLongitude>& cell) {
  nlohmann::ordered_json object;
  object["publicKey"] = report::HexBytes(publicKey);
  const std::vector<std::int64_t> indices =
      cell ? cell->indices.value_or(std::vector<std::int64_t>{}) : std::vector<std::int64_t>{};
  // LocateAddress gives only cells that CellCentre accepts.
  const Result<Coordinate> centre =
      indices.size() == 2 ? CellCentre(indices[0], indices[1])
                          : Fail(cell ? std::string("not a cell") : cell.error().message);
  if (centre) {
    object["cell"] = indices;
    object["lat"] = centre->lat;
    object["lon"] = centre->lon;
  } else {
    object["cell"] = nullptr;
    object["reason"] = centre.error().message;
  }
  return object.dump() + "\n";
}

int Locate(const LocateOptions& options) {
  std::optional<Lines> lines;
  if (!options.record) {
    auto opened = Lines::Open(options.input.value_or("-"));
    if (!opened) {
      Complain(opened.error().message);
      return kError;
    }
    lines.emplace(std::move(*opened));
  }
  Output out(STDOUT_FILENO, "standard output");
  if (options.record) {
    const CellLocator locator = CellLocator::Build(options.jobs);
    const AddressInfo info{options.record->publicKey, options.record->locationCommitment, ""};
    const Result<SafeLatitudeLongitude> cell = LocateAddress(locator, info);
    if (auto written = out.Write(LocationJson(info.PublicKey, cell)); !written) {
      return Unwritten(out, written.error());
    }
    return cell ? kSuccess : kNoMatch;
  }

  const auto read = [&]() -> Result<std::optional<AddressInfo>> {
    for (;;) {
      auto line = lines->Next();
      if (!line) return std::unexpected(line.error());
      if (!*line) return std::nullopt;
      auto parsed = ParseRecordLine(**line);
      if (!parsed) {
        return Wrap(lines->Where(), parsed.error());
      }
      if (*parsed) {
        return AddressInfo{std::move((*parsed)->publicKey),
                           std::move((*parsed)->locationCommitment), ""};
      }
    }
  };
  // The table is built once the first record is there: an input that is empty, or bad from its
  // first line, is told at once.
  Result<std::optional<AddressInfo>> first = read();
  if (!first) {
    Complain(first.error().message);
    return kError;
  }
  // An empty input, such as that of a generate that failed before it, proves nothing.
  if (!*first) {
    Complain("no record read");
    return kNoMatch;
  }
  const CellLocator locator = CellLocator::Build(options.jobs);
  bool all = true;
  const NextRecord next = [&]() -> Result<std::optional<AddressInfo>> {
    if (first && *first) return std::exchange(first, std::nullopt);
    return read();
  };
  const LocationSink sink = [&](const AddressInfo& info,
                                const Result<SafeLatitudeLongitude>& cell) -> Status {
    all &= cell.has_value();
    return out.Write(LocationJson(info.PublicKey, cell));
  };
  if (const Status status = LocateAddresses(locator, next, options.jobs, sink); !status) {
    return Unwritten(out, status.error());
  }
  return all ? kSuccess : kNoMatch;
}

}  // namespace ovrin::tool
