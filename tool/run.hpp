// The plumbing of a command that reads entries and writes results: its input, its output file
// and what becomes of its bad entries, opened together and ended together.
#pragma once

#include <memory>
#include <optional>

#include "ovrin/error.hpp"
#include "tool/bad_entries.hpp"
#include "tool/commands.hpp"
#include "tool/entries.hpp"
#include "tool/output.hpp"
#include "tool/output_file.hpp"

namespace ovrin::tool {

// What a run holds: its input (none for a value given as arguments), its output, and what
// becomes of its bad entries.
struct RunState {
  std::unique_ptr<EntryReader> reader;
  OutputFile file;
  Output out;
  BadEntries bad;
};

// The input is opened first: a file that cannot be read leaves no file behind. An output or
// errors file that is the input itself is refused.
[[nodiscard]] Result<RunState> OpenRun(const RunOptions& options,
                                       const std::optional<InputOptions>& input);

// How a run ends once `status` is known: after a failure the output stays where it was (the
// errors file is put in place all the same); after a whole run the output is put in place, and
// the status is `done` unless some entry was bad.
int FinishRun(RunState& run, const Status& status, int done);

}  // namespace ovrin::tool
