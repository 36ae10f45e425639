#include "tool/locate.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "ovrin/common/locate.hpp"
#include "ovrin/report/report.hpp"
#include "tool/commands.hpp"
#include "tool/output.hpp"
#include "tool/output_file.hpp"
#include "tool/run.hpp"

namespace ovrin::tool {

std::string LocationJson(std::string_view publicKey, const Result<SafeLatitudeLongitude>& cell) {
  nlohmann::ordered_json object;
  object["publicKey"] = report::HexBytes(publicKey);
  const std::optional<GridCell> found = cell ? GridCell::Of(*cell) : std::nullopt;
  // LocateAddress gives only cells that CellCentre accepts.
  const Result<Coordinate> centre =
      found ? CellCentre(found->latIndex, found->lonIndex)
            : Fail(cell ? std::string("not a cell") : cell.error().message);
  if (found && centre) {
    object["cell"] = {found->latIndex, found->lonIndex};
    object["lat"] = centre->lat;
    object["lon"] = centre->lon;
  } else {
    object["cell"] = nullptr;
    object["reason"] = centre ? std::string("not a cell") : centre.error().message;
  }
  return object.dump() + "\n";
}

int Locate(const LocateOptions& options) {
  if (options.record) {
    auto file = OutputFile::Open(options.run.output);
    if (!file) return Refuse(file.error());
    Output out(file->Fd(), file->Name());
    const CellLocator locator = CellLocator::Build(options.jobs);
    const AddressInfo info{options.record->publicKey, options.record->locationCommitment, ""};
    const Result<SafeLatitudeLongitude> cell = LocateAddress(locator, info);
    if (auto written = out.Write(LocationJson(info.PublicKey, cell)); !written) {
      return Unwritten(out, written.error());
    }
    if (auto committed = file->Commit(); !committed) return Refuse(committed.error());
    return cell ? kSuccess : kNoMatch;
  }

  // Records one a line, whatever the input's name.
  InputOptions input{.path = options.input.value_or("-"),
                     .format = InputFormat::kLines,
                     .latColumn = {},
                     .lonColumn = {},
                     .idColumn = {},
                     .idProperty = {},
                     .record = true,
                     .coordinate = false};
  auto opened = OpenRun(options.run, input);
  if (!opened) return Refuse(opened.error());
  RunState& run = *opened;
  const auto read = [&]() -> Result<std::optional<AddressInfo>> {
    for (;;) {
      auto next = run.reader->Next();
      if (!next) return std::unexpected(next.error());
      std::optional<Entry>& entry = *next;
      if (!entry) return std::nullopt;
      if (!entry->fields) {
        if (auto told = run.bad.Report(*run.reader, *entry); !told) {
          return std::unexpected(told.error());
        }
        continue;
      }
      RecordLine& record = entry->fields->record;
      return AddressInfo{std::move(record.publicKey), std::move(record.locationCommitment), ""};
    }
  };
  // The table is built once the first record is there: an input that is empty, or bad from its
  // first line, is told at once.
  Result<std::optional<AddressInfo>> first = read();
  if (!first) return FinishRun(run, Status(std::unexpected(first.error())), kError);
  // An empty input, such as that of a generate that failed before it, proves nothing.
  if (!*first) {
    if (run.bad.Count() == 0) Complain("no record read");
    return FinishRun(run, {}, kNoMatch);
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
    return run.out.Write(LocationJson(info.PublicKey, cell));
  };
  const Status status = LocateAddresses(locator, next, options.jobs, sink);
  return FinishRun(run, status, all ? kSuccess : kNoMatch);
}

}  // namespace ovrin::tool
