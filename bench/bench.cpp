// Benchmarks of the prime draws and the address, each beside OpenSSL's prime generator measured
// in the same run, followed by a summary of the ratios against the speed targets.
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ovrin/common/address.hpp"
#include "ovrin/libovrin/libovrin.hpp"
#include "ovrin/platform/bigint.hpp"

namespace {

constexpr const char* kSecret = "[42101 -107703]";
constexpr double kLat = 37.8199;
constexpr double kLon = -122.4783;

void BM_GenerateLargePrime(benchmark::State& state) {
  const std::int64_t bits = state.range(0);
  for ([[maybe_unused]] auto _ : state) {
    auto prime = ovrin::GenerateLargePrime(bits);
    if (!prime) {
      state.SkipWithError(prime.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(prime->get());
  }
}

void BM_OpenSSL_BN_generate_prime_ex(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_new(), &BN_free);
  for ([[maybe_unused]] auto _ : state) {
    if (BN_generate_prime_ex(bn.get(), bits, 0, nullptr, nullptr, nullptr) != 1) {
      state.SkipWithError("BN_generate_prime_ex failed");
      break;
    }
    benchmark::DoNotOptimize(bn.get());
  }
}

void BM_NewOVRIN(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    ovrin::OVRIN record = ovrin::NewOVRIN(kSecret, 256);
    benchmark::DoNotOptimize(record.p().get());
  }
}

void BM_Prover(benchmark::State& state) {
  // The record is drawn once: only the prover's exponent and two exponentiations are timed.
  const ovrin::OVRIN record = ovrin::NewOVRIN(kSecret, 256);
  for ([[maybe_unused]] auto _ : state) {
    auto [r, P] = record.Prover();
    benchmark::DoNotOptimize(r.get());
    benchmark::DoNotOptimize(P.get());
  }
}

void BM_GenerateAddress(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    auto info = ovrin::GenerateAddress(kLat, kLon, 256);
    if (!info) {
      state.SkipWithError(info.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(info->ZKPProof.data());
  }
}

// A prime draw takes a geometric number of candidates, so one repetition's mean wanders; the
// summary compares medians over repetitions. A positive `iterations` fixes the draws per
// repetition (the large sizes, where timing-driven iteration counts would run for minutes).
void Repeat(benchmark::internal::Benchmark* b, int repetitions, double min_time, int iterations,
            benchmark::TimeUnit unit = benchmark::kMillisecond) {
  b->Unit(unit)->Repetitions(repetitions)->ReportAggregatesOnly(true);
  if (iterations > 0) {
    b->Iterations(iterations);
  } else {
    b->MinTime(min_time);
  }
}

// Ours and OpenSSL's get the same budget at each size.
void RegisterPrimePair(std::int64_t bits, int repetitions, double min_time, int iterations) {
  Repeat(benchmark::RegisterBenchmark("GenerateLargePrime", BM_GenerateLargePrime)->Arg(bits),
         repetitions, min_time, iterations);
  Repeat(
      benchmark::RegisterBenchmark("OpenSSL_BN_generate_prime_ex", BM_OpenSSL_BN_generate_prime_ex)
          ->Arg(bits),
      repetitions, min_time, iterations);
}

// About a minute in all here; a 2048-bit draw alone takes a third of a second.
void RegisterAll() {
  RegisterPrimePair(256, 25, 0.1, 0);
  RegisterPrimePair(512, 15, 0.1, 0);
  RegisterPrimePair(1024, 15, 0, 10);
  RegisterPrimePair(2048, 12, 0, 4);
  Repeat(benchmark::RegisterBenchmark("NewOVRIN/256", BM_NewOVRIN), 25, 0.1, 0);
  Repeat(benchmark::RegisterBenchmark("Prover/256", BM_Prover), 10, 0.05, 0,
         benchmark::kMicrosecond);
  Repeat(benchmark::RegisterBenchmark("GenerateAddress/256", BM_GenerateAddress), 25, 0.1, 0);
}

// The console output as usual, keeping each benchmark's median real time (seconds) by name.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.error_occurred || run.run_type != Run::RT_Aggregate ||
          run.aggregate_name != "median" || run.aggregate_unit != benchmark::kTime) {
        continue;
      }
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      medians_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(reports);
  }

  [[nodiscard]] std::optional<double> Median(const std::string& name) const {
    auto it = medians_.find(name);
    if (it == medians_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, double> medians_;
};

// `value` with `decimals` digits after the point, as "%.*f" prints it.
std::string Fixed(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

std::string FormatTime(std::optional<double> seconds) {
  if (!seconds) return "n/a";
  if (*seconds >= 1) return Fixed(*seconds, 2) + " s";
  if (*seconds >= 1e-3) return Fixed(*seconds * 1e3, 2) + " ms";
  return Fixed(*seconds * 1e6, 1) + " us";
}

// One line of the summary: the benchmark `ours` against `reference`, both by name.
struct SummaryRow {
  std::string label;
  std::string ours;
  std::string reference;
  std::optional<double> target;  // the ratio must not exceed it
};

// A function of its own: in one body with the rows' loop, clang-tidy's optional-access analysis
// of PrintSummary does not finish.
void PrintRow(const SummaryRow& row, const SummaryReporter& reporter) {
  const std::optional<double> ours = reporter.Median(row.ours);
  const std::optional<double> reference = reporter.Median(row.reference);
  std::string value = "n/a";
  std::string verdict = "-";
  if (ours && reference && *reference > 0) {
    const double ratio = *ours / *reference;
    value = Fixed(ratio, 3);
    if (row.target) {
      verdict = "<= " + Fixed(*row.target, 1) + (ratio <= *row.target ? "  PASS" : "  MISS");
    }
  } else if (row.target) {
    verdict = "<= " + Fixed(*row.target, 1) + "  not measured";
  }
  std::printf("%-40s %10s %10s %7s   %s\n", row.label.c_str(), FormatTime(ours).c_str(),
              FormatTime(reference).c_str(), value.c_str(), verdict.c_str());
}

void PrintSummary(const SummaryReporter& reporter) {
  const std::string ref256 = "OpenSSL_BN_generate_prime_ex/256";
  std::vector<SummaryRow> rows;
  for (const char* bits : {"256", "512", "1024", "2048"}) {
    rows.push_back({std::string("GenerateLargePrime/") + bits + " / OpenSSL/" + bits,
                    std::string("GenerateLargePrime/") + bits,
                    std::string("OpenSSL_BN_generate_prime_ex/") + bits,
                    std::string(bits) == "256" ? std::optional(0.4) : std::nullopt});
  }
  rows.push_back({"NewOVRIN/256 / OpenSSL/256", "NewOVRIN/256", ref256, std::nullopt});
  rows.push_back({"Prover/256 / OpenSSL/256", "Prover/256", ref256, std::nullopt});
  rows.push_back({"GenerateAddress/256 / OpenSSL/256", "GenerateAddress/256", ref256, 1.0});

  std::printf("\nSummary: ratios of medians measured in this run (lower is faster)\n");
  std::printf("%-40s %10s %10s %7s   %s\n", "ratio", "ours", "OpenSSL", "value", "target");
  for (const SummaryRow& row : rows) PrintRow(row, reporter);
  // Tens of draws per side at the large sizes: their ratios move by a fifth from run to run.
  std::printf("(1024 and 2048 bits: few draws, ratios indicative only)\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("gmp", gmp_version);
  benchmark::AddCustomContext("openssl", OpenSSL_version(OPENSSL_VERSION));
  RegisterAll();

  // The library's own console reporter picks colour from the terminal; so does this one.
  SummaryReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                 : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary(reporter);
  // The targets inform; they never fail the run.
  return 0;
}
