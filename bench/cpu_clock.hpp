// The clock of the benchmarks' comparisons.
#pragma once

#include <ctime>

namespace ovrin::bench {

// The CPU time of this thread, in seconds: time the scheduler gives to other processes on a busy
// machine counts for neither side of a comparison.
inline double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The comparison of the exponentiation engines behind the prime draw's tests (engine_bench.cpp).
void CompareEngines(double scale);

}  // namespace ovrin::bench
