// The library's own calls, for bench/python_bench.py to time in its own process beside the Python
// module's calls over the same work: the two then take turns in small pieces, and a change in the
// machine's load falls on both. Loaded with ctypes; each function returns the seconds its work
// took, or a negative number if the library failed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "ovrin/common/address.hpp"
#include "ovrin/common/batch.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

extern "C" {

// `count` calls of GenerateAddress(lat, lon, bits).
double ovrin_reference_loop(long count, double lat, double lon, std::int64_t bits) {
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    if (!ovrin::GenerateAddress(lat, lon, bits)) return -1;
  }
  return Since(start);
}

// GenerateAddresses over the `count` coordinates at `lats` and `lons` on `jobs` threads, the
// addresses kept in order: the batch as a caller of the library runs it.
double ovrin_reference_batch(const double* lats, const double* lons, long count, unsigned jobs,
                             std::int64_t bits) {
  const auto start = Clock::now();
  std::vector<ovrin::AddressInfo> addresses;
  addresses.reserve(static_cast<std::size_t>(count));
  long taken = 0;
  const ovrin::Status made = ovrin::GenerateAddresses(
      [&]() -> ovrin::Result<std::optional<ovrin::Coordinate>> {
        if (taken == count) return std::nullopt;
        const long i = taken++;
        return ovrin::Coordinate{lats[i], lons[i]};
      },
      bits, jobs,
      [&](const ovrin::AddressInfo& address) -> ovrin::Status {
        addresses.push_back(address);
        return {};
      });
  if (!made || addresses.size() != static_cast<std::size_t>(count)) return -1;
  return Since(start);
}

}  // extern "C"
