#include "tool/progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <utility>

#include "ovrin/platform/write_all.hpp"

namespace ovrin::tool {
namespace {

std::string Duration(double seconds) {
  const auto whole = static_cast<std::uint64_t>(std::llround(seconds));
  char text[48];
  if (whole >= 3600) {
    (void)std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, whole / 3600,
                        whole / 60 % 60, whole % 60);
  } else {
    (void)std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string ProgressText(std::uint64_t done, std::optional<std::uint64_t> total, double seconds,
                         std::string_view noun) {
  // The value is read once, through value_or: GCC may otherwise load an empty optional's value
  // ahead of the test, which is harmless but which Valgrind reports.
  const std::uint64_t known = total.value_or(0);
  std::string text = std::to_string(done);
  if (total.has_value()) text.append("/").append(std::to_string(known));
  text.append(" ").append(noun);
  if (seconds > 0 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    char shown[32];
    (void)std::snprintf(shown, sizeof shown, ", %.1f/s", rate);
    text += shown;
    if (known >= done && total.has_value()) {
      text.append(", ").append(Duration(static_cast<double>(known - done) / rate)).append(" left");
    }
  }
  return text;
}

bool MayShowProgress(bool quiet, int out) {
  return !quiet && ::isatty(STDERR_FILENO) == 1 && ::isatty(out) != 1;
}

Progress::Progress(int fd, bool enabled, std::optional<std::uint64_t> total, std::string noun)
    : fd_(fd), enabled_(enabled), total_(total), noun_(std::move(noun)) {
  if (enabled_ && total_) Draw(ProgressText(0, total_, 0, noun_));
}

void Progress::Update(std::uint64_t done) {
  // Without a total, a second record is the first sign that there are more.
  done_ = done;
  if (!enabled_ || (!total_ && done < 2)) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - drawn_ < std::chrono::milliseconds(100) && done != total_) return;
  drawn_ = now;
  Draw(ProgressText(done, total_, std::chrono::duration<double>(now - start_).count(), noun_));
}

void Progress::Clear() {
  if (!enabled_ || width_ == 0) return;
  std::string blank = "\r";
  blank.append(width_, ' ').append("\r");
  (void)WriteAll(fd_, blank);
  width_ = 0;
}

void Progress::Finish() {
  const bool drawn = width_ > 0;
  Clear();
  if (!drawn) return;
  (void)WriteAll(fd_, "ovrin-tool: " + std::to_string(done_) + " " + noun_ + " written\n");
}

void Progress::Draw(const std::string& text) {
  // Blanks pad over the end of a longer line drawn before.
  std::string line = "\r";
  line += text;
  if (text.size() < width_) line.append(width_ - text.size(), ' ');
  width_ = std::max(width_, text.size());
  (void)WriteAll(fd_, line);
}

}  // namespace ovrin::tool
