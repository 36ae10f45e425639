#include "formats_bench.hpp"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ovrin/common/batch.hpp"
#include "tool_process.hpp"

namespace ovrin::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The prime's size of these runs: at 64 bits an address takes about a tenth of a millisecond,
// so that a million of them take seconds on a machine's cores rather than minutes; what the tool
// adds to each (its reading, its writing) stands out the more.
constexpr int kBits = 64;

double RunLibrary(const std::vector<Coordinate>& coordinates, unsigned jobs) {
  const auto start = Clock::now();
  std::size_t next = 0, made = 0;
  const Status status = GenerateAddresses(
      [&]() -> Result<std::optional<Coordinate>> {
        if (next == coordinates.size()) return std::nullopt;
        return coordinates[next++];
      },
      kBits, jobs,
      [&](const AddressInfo& info) -> Status {
        benchmark::DoNotOptimize(info);
        ++made;
        return {};
      });
  if (!status || made != coordinates.size()) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

void CompareCsvGenerate(double scale) {
  const auto rows = static_cast<std::size_t>(1'000'000 * std::min(scale, 1.0));
  cpu_set_t set;
  CPU_ZERO(&set);
  const unsigned jobs =
      sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1;
  std::vector<Coordinate> coordinates;
  coordinates.reserve(rows);
  const auto path = std::filesystem::temp_directory_path() /
                    ("ovrin-bench-formats-" + std::to_string(getpid()) + ".csv");
  {
    std::ofstream out(path);
    out.precision(10);
    out << "id,lat,lon,note\n";
    for (std::size_t i = 0; i < rows; ++i) {
      const double lat = -80 + 160.0 * static_cast<double>(i) / static_cast<double>(rows);
      const double lon =
          -179 + 358.0 * static_cast<double>(i * 7919 % rows) / static_cast<double>(rows);
      coordinates.push_back({lat, lon});
      out << "row " << i << ',' << lat << ',' << lon << ",\"a note, quoted\"\n";
    }
  }
  // The file's text is what the tool reads; the library gets the same doubles back from it.
  for (Coordinate& c : coordinates) {
    for (double* value : {&c.lat, &c.lon}) {
      char text[32];
      (void)std::snprintf(text, sizeof text, "%.10g", *value);
      *value = std::strtod(text, nullptr);
    }
  }
  std::printf(
      "\novrin-tool generate --input FILE.csv --id-column id --bits %d --jobs %u over %zu rows\n"
      "  (%.0f MB), against GenerateAddresses over the same coordinates on as many threads; the\n"
      "  two taken in turn, twice (load average %.1f at the start)\n",
      kBits, jobs, rows, static_cast<double>(std::filesystem::file_size(path)) / 1e6, [] {
        double load[1] = {0};
        return getloadavg(load, 1) == 1 ? load[0] : 0.0;
      }());
  std::printf("%8s %12s %12s %8s %14s %12s %10s\n", "round", "library s", "tool s", "ratio",
              "target", "peak MiB", "target");
  double library = 0, tool = 0, peak = 0;
  for (int round = 1; round <= 2; ++round) {
    const double lib = RunLibrary(coordinates, jobs);
    const ToolRun run =
        RunTool({"generate", "--input", path.string(), "--id-column", "id", "--bits",
                 std::to_string(kBits), "--jobs", std::to_string(jobs), "--quiet"});
    if (lib < 0 || run.seconds < 0) {
      std::printf("  a run failed\n");
      break;
    }
    library += lib;
    tool += run.seconds;
    peak = std::max(peak, run.peakMiB);
    std::printf("%8d %12.2f %12.2f %8.3f %14s %12.1f %10s\n", round, lib, run.seconds,
                run.seconds / lib, "", run.peakMiB, "");
    (void)std::fflush(stdout);
  }
  if (library > 0) {
    const double ratio = tool / library;
    std::printf("%8s %12.2f %12.2f %8.3f %14s %12.1f %10s\n", "both", library, tool, ratio,
                ratio <= 1.1 ? "<= 1.1  met" : "<= 1.1  missed", peak,
                peak < 64 ? "< 64  met" : "< 64  missed");
  }
  std::filesystem::remove(path);
  (void)std::fflush(stdout);
}

}  // namespace ovrin::bench
