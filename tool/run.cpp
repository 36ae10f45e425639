#include "tool/run.hpp"

#include <utility>

namespace ovrin::tool {

Result<RunState> OpenRun(const RunOptions& options, const std::optional<InputOptions>& input) {
  std::unique_ptr<EntryReader> reader;
  if (input) {
    if (auto distinct = NotTheInput(input->path, options.output, "--output"); !distinct) {
      return std::unexpected(distinct.error());
    }
    if (options.errors) {
      if (auto distinct = NotTheInput(input->path, *options.errors, "--errors"); !distinct) {
        return std::unexpected(distinct.error());
      }
    }
    auto opened = EntryReader::Open(*input);
    if (!opened) return std::unexpected(opened.error());
    reader = std::move(*opened);
  }
  auto file = OutputFile::Open(options.output);
  if (!file) return std::unexpected(file.error());
  std::optional<OutputFile> errors;
  if (options.errors) {
    auto opened = OutputFile::Open(*options.errors);
    if (!opened) return std::unexpected(opened.error());
    errors.emplace(std::move(*opened));
  }
  Output out(file->Fd(), file->Name());
  return RunState{std::move(reader), std::move(*file), out,
                  BadEntries(options.keepGoing, std::move(errors))};
}

int FinishRun(RunState& run, const Status& status, int done) {
  const Status told = run.bad.Finish();
  if (!status) return Unwritten(run.out, status.error());
  if (auto committed = run.file.Commit(); !committed) return Refuse(committed.error());
  if (!told) return Refuse(told.error());
  return run.bad.Count() > 0 ? kError : done;
}

}  // namespace ovrin::tool
