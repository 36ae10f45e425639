#include "locate_bench.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ovrin/common/check.hpp"
#include "ovrin/common/locate.hpp"
#include "ovrin/report/report.hpp"
#include "tool_process.hpp"

namespace ovrin::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Time(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string Millis(double seconds) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
  return text;
}

std::string Against(double ratio, double target) {
  char text[48];
  if (target <= 0) return "-";
  (void)std::snprintf(text, sizeof text, "<= %.0f  %s", target, ratio <= target ? "met" : "missed");
  return text;
}

// Records at coordinates drawn uniformly over the sphere (a fixed seed), with their cells.
struct Spread {
  std::vector<AddressInfo> records;
  std::vector<std::vector<std::int64_t>> cells;
};

Spread RecordsOverTheEarth(int count) {
  Spread spread;
  std::mt19937_64 rng(0x10ca7e);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same in every run
  std::uniform_real_distribution<double> unit(0, 1);
  constexpr double kDegrees = 180 / 3.141592653589793;
  for (int i = 0; i < count; ++i) {
    const double lat = std::asin(2 * unit(rng) - 1) * kDegrees, lon = 360 * unit(rng) - 180;
    auto info = GenerateAddress(lat, lon, 64);  // the prime's size plays no part in locating
    auto cell = AddressCell(lat, lon);
    if (!info || !cell) std::exit(1);
    const std::optional<std::vector<std::int64_t>>& indices = cell->indices;
    if (!indices) std::exit(1);
    spread.records.push_back(std::move(*info));
    spread.cells.push_back(*indices);
  }
  return spread;
}

}  // namespace

void CompareLocate(double scale) {
  const int calls = std::max(50, static_cast<int>(200 * scale));
  for (int i = 0; i < 5; ++i) (void)GenerateAddress(37.8199, -122.4783, 256);
  const double address = Time([&] {
                           for (int i = 0; i < calls; ++i) {
                             auto info = GenerateAddress(37.8199, -122.4783, 256);
                             benchmark::DoNotOptimize(info);
                           }
                         }) /
                         calls;

  const int count = std::max(16, static_cast<int>(48 * scale));
  const Spread spread = RecordsOverTheEarth(count);
  std::printf(
      "\nLocateAddress over %d records spread uniformly over the Earth, against one\n"
      "  GenerateAddress(37.8199, -122.4783, 256) of this run: %s (mean of %d calls).\n"
      "  first: the table built on that many threads, then the first record (median of the\n"
      "  repetitions); further: LocateAddresses over the other records, the time per record\n",
      count, Millis(address).c_str(), calls);
  std::printf("%8s %12s %8s %16s %12s %8s %16s %8s\n", "threads", "first", "ratio", "target",
              "further", "ratio", "target", "wrong");
  for (const unsigned threads : {1U, 15U}) {
    std::vector<double> firsts;
    int wrong = 0;
    const int repetitions = threads == 1 ? 3 : 9;
    firsts.reserve(repetitions);
    for (int r = 0; r < repetitions; ++r) {
      firsts.push_back(Time([&] {
        const CellLocator locator = CellLocator::Build(threads);
        const auto cell = LocateAddress(locator, spread.records[0]);
        wrong += !cell || cell->indices != spread.cells[0] ? 1 : 0;
      }));
    }
    const CellLocator locator = CellLocator::Build(threads);
    std::size_t next = 1, sunk = 1;
    const double further =
        Time([&] {
          const Status status = LocateAddresses(
              locator,
              [&]() -> Result<std::optional<AddressInfo>> {
                if (next == spread.records.size()) return std::nullopt;
                return spread.records[next++];
              },
              threads,
              [&](const AddressInfo&, const Result<SafeLatitudeLongitude>& cell) -> Status {
                wrong += !cell || cell->indices != spread.cells[sunk++] ? 1 : 0;
                return {};
              });
          if (!status) std::exit(1);
        }) /
        static_cast<double>(count - 1);
    const double first = Median(firsts);
    std::printf("%8u %12s %8.0f %16s %12s %8.0f %16s %8d\n", threads, Millis(first).c_str(),
                first / address, Against(first / address, threads == 1 ? 4000 : 400).c_str(),
                Millis(further).c_str(), further / address,
                Against(further / address, threads == 1 ? 1000 : 0).c_str(), wrong);
    (void)std::fflush(stdout);
  }

  // The tool as a user runs it: its whole process, table and records.
  const auto path = std::filesystem::temp_directory_path() /
                    ("ovrin-bench-locate-" + std::to_string(getpid()) + ".jsonl");
  {
    std::ofstream out(path);
    for (const AddressInfo& info : spread.records) {
      out << R"({"publicKey":")" << report::HexBytes(info.PublicKey)
          << R"(","locationCommitment":")" << report::HexBytes(info.LocationCommitment) << "\"}\n";
    }
  }
  std::printf("\novrin-tool locate over these records: peak resident size (target < 64 MiB)\n");
  for (const int jobs : {1, 15}) {
    const double mib =
        RunTool({"locate", "--input", path.string(), "--jobs", std::to_string(jobs)}).peakMiB;
    std::printf("%8d threads %8.1f MiB  %s\n", jobs, mib, mib >= 0 && mib < 64 ? "met" : "missed");
  }
  std::filesystem::remove(path);
  (void)std::fflush(stdout);
}

}  // namespace ovrin::bench
