// A file that a command's output goes to as a whole: written beside it under a temporary name
// and renamed over it only once the run has finished, so that after a failure (an error, a
// signal that ends the tool) the file is as it was before. A temporary file that a run killed
// outright left behind is removed by the next run that writes the same file.
#pragma once

#include <optional>
#include <string>

#include "ovrin/error.hpp"

namespace ovrin::tool {

// Refuses an output that is the input file itself (by any name): it would be replaced by what
// was made of it. `option` names the output in the message; "-" is never the same.
[[nodiscard]] Status NotTheInput(const std::string& input, const std::string& output,
                                 std::string_view option);

class OutputFile {
 public:
  // Standard output for "-". A path that names something other than a regular file, such as a
  // device or a pipe, is written in place, as a shell's redirection would. A regular file, or
  // none yet, gets a temporary file in the same directory, with the mode the file has (or that
  // a new file gets); a symbolic link is followed to the file it names.
  // A `secret` file (such as openings, which give a position away) is the owner's alone, mode
  // 0600, whether new or replacing another.
  [[nodiscard]] static Result<OutputFile> Open(const std::string& path, bool secret = false);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~OutputFile();

  [[nodiscard]] int Fd() const { return fd_; }
  // "standard output" or the path, for messages.
  [[nodiscard]] const std::string& Name() const { return name_; }
  // Puts the file in place: its data on the disk, then the rename over the path. Nothing to do
  // for standard output or a file written in place.
  [[nodiscard]] Status Commit();

 private:
  OutputFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  int fd_;
  std::string name_;
  std::optional<std::string> temporary_;  // the temporary file, until it is renamed
  std::string target_;                    // what it is renamed to
  int slot_ = -1;                         // its place among the files a signal removes
};

}  // namespace ovrin::tool
