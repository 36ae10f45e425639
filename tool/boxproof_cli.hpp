// The command line of `prove`, `verify` and `open`: their options on the tool's CLI11 app, and
// the run of whichever of them was given.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "tool/boxproof.hpp"

namespace ovrin::tool {

class BoxProofCommands {
 public:
  // Adds the three subcommands to `app`; `jobs` is the default of --jobs (the cores).
  BoxProofCommands(CLI::App& app, unsigned jobs);
  // The exit status of the subcommand that was parsed, if it is one of these.
  [[nodiscard]] std::optional<int> Run() const;

 private:
  CLI::App* prove_;
  CLI::App* verify_;
  CLI::App* open_;
  bool all_ = false, quiet_ = false;
  std::string openOutput_ = "-", format_ = "jsonl";
  std::string lat_, lon_, input_, latRange_, lonRange_, bbox_, context_, contextHex_, secretOut_,
      key_, jobs_, opening_, secret_, record_, output_ = "-";
};

}  // namespace ovrin::tool
