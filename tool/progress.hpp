// A one-line progress indicator for a terminal: done/total where the total is known, the rate
// and the time left; redrawn in place and cleared at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ovrin::tool {

// "1234/2000 addresses, 312.4/s, 0:02 left"; without a total "1234 addresses, 312.4/s"; the
// rate once some time has passed.
[[nodiscard]] std::string ProgressText(std::uint64_t done, std::optional<std::uint64_t> total,
                                       double seconds);

class Progress {
 public:
  // Draws on `fd` only when `enabled`.
  Progress(int fd, bool enabled, std::optional<std::uint64_t> total);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { Clear(); }

  // `done` records are out; redraws at most ten times a second, and always at the total.
  // Without a total nothing is drawn before the second record.
  void Update(std::uint64_t done);
  // Blanks the line, so that what follows starts on a clean one.
  void Clear();

 private:
  void Draw(const std::string& text);

  int fd_;
  bool enabled_;
  std::optional<std::uint64_t> total_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_{};
  std::size_t width_ = 0;  // of what is on the line now
};

}  // namespace ovrin::tool
