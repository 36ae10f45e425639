// The library's own calls, for bench/python_bench.py to time in its own process beside the Python
// module's calls over the same work: the two then take turns in small pieces, and a change in the
// machine's load falls on both. Loaded with ctypes; each function returns the seconds its work
// took, or a negative number if the library failed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ovrin/boxproof/boxproof.hpp"
#include "ovrin/boxproof/secret.hpp"
#include "ovrin/boxproof/v2.hpp"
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

// `count` calls of ProveForHolder for the position (micro-degrees) in the box, each under a fresh
// key and with an empty context, as the module's prove_box makes them.
double ovrin_reference_prove(long count, std::int64_t lat, std::int64_t lon, std::int64_t latMin,
                             std::int64_t latMax, std::int64_t lonMin, std::int64_t lonMax) {
  const ovrin::boxproof::Position position{lat, lon};
  const ovrin::boxproof::Box box{latMin, latMax, lonMin, lonMax};
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    if (!ovrin::boxproof::ProveForHolder(position, box, {})) return -1;
  }
  return Since(start);
}

// `count` calls of VerifyBox on the record's line (read each time, as the module reads a line).
double ovrin_reference_verify(const char* line, long count) {
  const std::string_view text(line);
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    if (!ovrin::boxproof::VerifyBox(text)) return -1;
  }
  return Since(start);
}

// `count` calls of VerifyAnyBox(line) under any context: either version's parse and verify, as
// the web verifier calls them.
double ovrin_reference_verify_any(const char* line, long count) {
  const std::string_view text(line);
  const auto policy = ovrin::boxproof::ContextPolicy::Any();
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    if (!ovrin::boxproof::VerifyAnyBox(text, policy)) return -1;
  }
  return Since(start);
}

}  // extern "C"
