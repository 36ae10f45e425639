#include "tool/commands.hpp"

#include <unistd.h>

#include <deque>
#include <limits>
#include <mutex>
#include <span>

#include "ovrin/common/bounds.hpp"
#include "ovrin/common/check.hpp"
#include "ovrin/common/locate.hpp"
#include "ovrin/platform/write_all.hpp"
#include "tool/bad_entries.hpp"
#include "tool/output.hpp"
#include "tool/output_file.hpp"
#include "tool/progress.hpp"
#include "tool/run.hpp"
#include "tool/values.hpp"

namespace ovrin::tool {
namespace {

// More records than anyone will wait for: the total is not shown.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

std::span<const std::uint8_t> AsSpan(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Each entry of the run's input through `take`, the bad ones told or ending the run.
template <class Take>
Status EachEntry(RunState& run, const Take& take) {
  for (;;) {
    auto next = run.reader->Next();
    if (!next) return std::unexpected(next.error());
    const std::optional<Entry>& entry = *next;
    if (!entry) return {};
    if (!entry->fields) {
      if (auto told = run.bad.Report(*run.reader, *entry); !told) return told;
      continue;
    }
    if (auto taken = take(*entry); !taken) return taken;
  }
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

int Refuse(const Error& error) {
  Complain(error.message);
  return kError;
}

int Generate(const GenerateOptions& options) {
  auto opened = OpenRun(options.run, options.input);
  if (!opened) return Refuse(opened.error());
  RunState& run = *opened;
  EntryReader* const reader = run.reader.get();
  // The dump is what ovrin writes, which has no place for an id.
  const bool ids = reader != nullptr && reader->CarriesIds() && options.format != Format::kDump;

  // A file's entries are counted only for the progress line, which shows the time left.
  const bool mayShow = MayShowProgress(options.quiet, run.file.Fd());
  std::optional<std::uint64_t> total = options.count;
  if (reader != nullptr) {
    const auto entries = mayShow && options.input ? CountEntries(*options.input) : std::nullopt;
    const bool fits = entries && (*entries == 0 || options.count <= kMaxCount / *entries);
    total = fits ? std::optional(*entries * options.count) : std::nullopt;
  }
  const bool many = !total || *total > 1;
  Progress progress(STDERR_FILENO, mayShow && many, total);

  // Each coordinate is asked for `count` times in a row; the one given as arguments is the only
  // one when there is no input. The ids of the coordinates taken wait here for their records,
  // which come in the same order.
  Coordinate current = options.coordinate.value_or(Coordinate{});
  std::optional<std::string> currentId;
  std::uint64_t repeats = reader != nullptr ? 0 : options.count;
  std::mutex idsMutex;
  std::deque<std::optional<std::string>> pending;
  const auto take = [&]() {
    if (!ids) return;
    const std::lock_guard lock(idsMutex);
    pending.push_back(currentId);
  };
  const NextCoordinate next = [&]() -> Result<std::optional<Coordinate>> {
    if (repeats > 0) {
      --repeats;
      take();
      return current;
    }
    if (reader == nullptr) return std::nullopt;
    for (;;) {
      auto entry = reader->Next();
      if (!entry) return std::unexpected(entry.error());
      if (!*entry) return std::nullopt;
      if (!(*entry)->fields) {
        if (auto told = run.bad.Report(*reader, **entry); !told) {
          return std::unexpected(told.error());
        }
        continue;
      }
      Fields& fields = *(*entry)->fields;
      current = fields.coordinate;
      currentId = std::move(fields.id);
      repeats = options.count - 1;
      take();
      return current;
    }
  };

  std::uint64_t done = 0;
  const AddressSink sink = [&](const AddressInfo& info) -> Status {
    std::optional<std::string> id;
    if (ids) {
      const std::lock_guard lock(idsMutex);
      id = std::move(pending.front());
      pending.pop_front();
    }
    std::string text;
    switch (options.format) {
      case Format::kJson:
        text = RecordJson(info, id);
        break;
      case Format::kCsv:
        text = RecordCsv(info, ids, id);
        break;
      case Format::kDump:
        text = RecordDump(info);
        break;
    }
    auto written = run.out.Write(text);
    if (!written) return written;
    progress.Update(++done);
    return {};
  };

  Status status;
  if (options.format == Format::kCsv) status = run.out.Write(RecordCsvHeader(ids));
  if (status) status = GenerateAddresses(next, options.bits, options.jobs, sink);
  if (status) {
    progress.Finish();
  } else {
    progress.Clear();
  }
  return FinishRun(run, status, kSuccess);
}

int Cell(const CellOptions& options) {
  auto opened = OpenRun(options.run, options.input);
  if (!opened) return Refuse(opened.error());
  RunState& run = *opened;
  const bool geojson = options.format == CellFormat::kGeoJson;
  bool first = true, writeFailed = false;
  const bool mayShow = run.reader && MayShowProgress(options.quiet, run.file.Fd());
  Progress progress(STDERR_FILENO, mayShow,
                    mayShow && options.input ? CountEntries(*options.input) : std::nullopt,
                    "cells");
  std::uint64_t done = 0;
  const auto one = [&](std::int64_t latIndex, std::int64_t lonIndex,
                       const std::optional<std::string>& id, bool centre) -> Status {
    CellExtras extras{.id = id, .centre = {}, .ring = {}};
    if (options.bounds || centre || geojson) {
      auto bounds = CellBoundary(latIndex, lonIndex, options.precision);
      if (!bounds) return std::unexpected(bounds.error());
      if (centre) extras.centre = bounds->centre;
      extras.ring = std::move(bounds->ring);
    }
    if (geojson) {
      Status written = run.out.Write(
          CellFeature(latIndex, lonIndex, *extras.ring, id, std::exchange(first, false)));
      writeFailed = !written;
      if (written) progress.Update(++done);
      return written;
    }
    Status written =
        run.out.Write(CellJson(GridCell{.latIndex = latIndex, .lonIndex = lonIndex}, extras));
    if (written) progress.Update(++done);
    return written;
  };
  const auto at = [&](const Coordinate& c, const std::optional<std::string>& id) -> Status {
    auto cell = GridCellOf(c.lat, c.lon, options.precision);
    if (!cell) return std::unexpected(cell.error());
    return one(cell->latIndex, cell->lonIndex, id, false);
  };

  Status status;
  if (geojson) {
    status = run.out.Write(FeatureCollectionStart());
    writeFailed = !status;
  }
  if (!status) {
  } else if (run.reader) {
    status = EachEntry(
        run, [&](const Entry& entry) { return at(entry.fields->coordinate, entry.fields->id); });
  } else if (options.index) {
    status = one((*options.index)[0], (*options.index)[1], std::nullopt, true);
    if (!status) status = Wrap("--index", status.error());
  } else {
    status = at(options.coordinate.value_or(Coordinate{}), std::nullopt);
  }
  // The collection is closed after a bad line too, so that what reached the output stays one
  // JSON text that a map viewer reads.
  if (geojson && !writeFailed) {
    Status ended = run.out.Write(FeatureCollectionEnd(!first));
    if (status) status = std::move(ended);
  }
  if (status) {
    progress.Finish();
  } else {
    progress.Clear();
  }
  return FinishRun(run, status, kSuccess);
}

namespace {

// The verdict on `record` at `at`; an error, naming the field by `keyName` or `commitmentName`,
// when an encoding is not a valid point.
Result<Verdict> VerdictOf(AddressJudge& judge, const RecordLine& record, const Coordinate& at,
                          std::optional<std::string> id, std::string_view keyName,
                          std::string_view commitmentName) {
  const ed25519::Group group;
  auto publicKey = group.Decode(AsSpan(record.publicKey));
  if (!publicKey) return Wrap(keyName, publicKey.error());
  auto commitment = group.Decode(AsSpan(record.locationCommitment));
  if (!commitment) return Wrap(commitmentName, commitment.error());
  auto verdict = judge.Judge(*publicKey, *commitment, at);
  if (!verdict) return std::unexpected(verdict.error());
  return Verdict{.match = verdict->match,
                 .id = std::move(id),
                 .reason = std::move(verdict->reason),
                 .distance = verdict->distance};
}

}  // namespace

int Check(const CheckOptions& options) {
  AddressJudge judge(options.within, options.jobs);
  if (options.record) {
    auto opened = OpenRun(options.run, std::nullopt);
    if (!opened) return Refuse(opened.error());
    RunState& run = *opened;
    auto verdict = VerdictOf(judge, *options.record, options.coordinate.value_or(Coordinate{}),
                             std::nullopt, "--public-key", "--commitment");
    if (!verdict) return Refuse(verdict.error());
    const Status written = run.out.Write(VerdictJson(options.record->publicKey, *verdict));
    return FinishRun(run, written, verdict->match ? kSuccess : kNoMatch);
  }

  auto opened = OpenRun(options.run, options.input);
  if (!opened) return Refuse(opened.error());
  RunState& run = *opened;
  std::uint64_t records = 0;
  bool allMatch = true;
  const Status status = EachEntry(run, [&](const Entry& entry) -> Status {
    const Fields& fields = *entry.fields;
    auto verdict = VerdictOf(judge, fields.record, options.coordinate.value_or(fields.coordinate),
                             fields.id, "publicKey", "locationCommitment");
    if (!verdict) {
      return run.bad.Report(*run.reader, Entry{.line = entry.line,
                                               .input = entry.input,
                                               .fields = std::unexpected(verdict.error())});
    }
    ++records;
    allMatch &= verdict->match;
    return run.out.Write(VerdictJson(fields.record.publicKey, *verdict));
  });
  // Nothing read is nothing shown to match: a failed run before this one must not pass.
  if (status && records == 0 && run.bad.Count() == 0) Complain("no record read");
  return FinishRun(run, status, records > 0 && allMatch ? kSuccess : kNoMatch);
}

}  // namespace ovrin::tool
