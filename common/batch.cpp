#include "ovrin/common/batch.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "common/ordered.hpp"
#include "ovrin/common/locate.hpp"

namespace ovrin {

Status GenerateAddresses(const NextCoordinate& next, std::int64_t bits, unsigned jobs,
                         const AddressSink& sink) {
  return ordered::Run<Coordinate, Result<AddressInfo>>(
      next,
      [bits](const Coordinate& coordinate) {
        return GenerateAddress(coordinate.lat, coordinate.lon, bits);
      },
      jobs,
      [&sink](const Coordinate&, Result<AddressInfo>& address) -> Status {
        if (!address) return std::unexpected(address.error());
        return sink(*address);
      });
}

Status LocateAddresses(const CellLocator& locator, const NextRecord& next, unsigned jobs,
                       const LocationSink& sink) {
  return ordered::Run<AddressInfo, Result<SafeLatitudeLongitude>>(
      next, [&locator](const AddressInfo& info) { return LocateAddress(locator, info); }, jobs,
      [&sink](const AddressInfo& info, Result<SafeLatitudeLongitude>& cell) {
        return sink(info, cell);
      });
}

Status CheckJobs(std::int64_t jobs) {
  if (jobs >= 1 && jobs <= kMaxJobs) return {};
  return Fail(std::to_string(jobs) + " is outside [1, " + std::to_string(kMaxJobs) + "]");
}

Result<std::vector<AddressInfo>> GenerateAddresses(std::span<const Coordinate> coordinates,
                                                   std::int64_t bits, unsigned jobs,
                                                   const BatchProgress& progress) {
  std::vector<AddressInfo> addresses;
  addresses.reserve(coordinates.size());
  std::size_t taken = 0;  // next is called one call at a time
  const NextCoordinate next = [&]() -> Result<std::optional<Coordinate>> {
    if (taken == coordinates.size()) return std::nullopt;
    return coordinates[taken++];
  };
  const AddressSink sink = [&](const AddressInfo& address) -> Status {
    addresses.push_back(address);
    return progress ? progress(addresses.size()) : Status{};
  };
  if (auto made = GenerateAddresses(next, bits, jobs, sink); !made) {
    return std::unexpected(made.error());
  }
  return addresses;
}

}  // namespace ovrin
