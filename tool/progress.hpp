// A one-line progress indicator for a terminal: done/total where the total is known, the rate
// and the time left; redrawn in place and cleared at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::tool {

// "1234/2000 addresses, 312.4/s, 0:02 left"; without a total "1234 addresses, 312.4/s"; the
// rate once some time has passed.
// `noun` names what is counted, "addresses" for generate.
[[nodiscard]] std::string ProgressText(std::uint64_t done, std::optional<std::uint64_t> total,
                                       double seconds, std::string_view noun = "addresses");

// Whether a progress line may be drawn: on standard error when that is a terminal, but not
// when the results (on `out`) go to a terminal too: the results on the screen show how far the
// run is, and a line drawn between them could be cleared only while it fits the terminal's
// width.
[[nodiscard]] bool MayShowProgress(bool quiet, int out);

class Progress {
 public:
  // Draws on `fd` only when `enabled`.
  Progress(int fd, bool enabled, std::optional<std::uint64_t> total,
           std::string noun = "addresses");
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { Clear(); }

  // `done` records are out; redraws at most ten times a second, and always at the total.
  // Without a total nothing is drawn before the second record.
  void Update(std::uint64_t done);
  // Blanks the line, so that what follows starts on a clean one.
  void Clear();
  // At the end of a whole run: the line blanked, and when it was drawn, how many were written,
  // "ovrin-tool: 40 addresses written", on a line of its own.
  void Finish();

 private:
  void Draw(const std::string& text);

  int fd_;
  bool enabled_;
  std::optional<std::uint64_t> total_;
  std::string noun_;
  std::uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_{};
  std::size_t width_ = 0;  // of what is on the line now
};

}  // namespace ovrin::tool
