// What it costs to test a guessed cell against a record: anyone holding one can compute
// LocationCommitment - PublicKey and compare it with the location point of each cell tried.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ovrin/common/check.hpp"

namespace {

// One guess as the check makes it: the cell's JSON bytes, their scalar times B, a comparison.
void BM_GuessCell(benchmark::State& state) {
  const ovrin::ed25519::Point target = *ovrin::LocationPoint(*ovrin::AddressCell(48.8584, 2.2945));
  std::int64_t latIndex = 54000;
  std::int64_t longIndex = 1000;
  std::int64_t found = 0;
  for ([[maybe_unused]] auto _ : state) {
    const ovrin::SafeLatitudeLongitude cell{std::vector{latIndex, ++longIndex}};
    found += *ovrin::LocationPoint(cell) == target ? 1 : 0;
  }
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_GuessCell)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The step of a guesser who walks from cell to cell by adding a fixed point instead.
void BM_PointAdd(benchmark::State& state) {
  const ovrin::ed25519::Group group;
  ovrin::ed25519::Point point = group.Base();
  const ovrin::ed25519::Point step =
      group.BaseMul(group.ScalarFromBytes(std::vector<std::uint8_t>{7}));
  for ([[maybe_unused]] auto _ : state) {
    point = group.Add(point, step);
    benchmark::DoNotOptimize(point);
  }
}
BENCHMARK(BM_PointAdd)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
