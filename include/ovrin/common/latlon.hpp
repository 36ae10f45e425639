// The location side of an address: the grid cell of a coordinate and the commitment to it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ovrin/error.hpp"
#include "ovrin/platform/ed25519.hpp"

namespace ovrin {

// A grid cell: [latIndex, longIndex] as made by ConvertToPrecisionGrid. The list may also be
// absent (nullopt) or empty, which the byte forms and GenerateZKP tell apart.
struct SafeLatitudeLongitude {
  std::optional<std::vector<std::int64_t>> indices;

  // The cell's JSON bytes: "[42101,-107703]"; "null" when absent, "[]" when empty.
  [[nodiscard]] Result<std::string> Bytes() const;
  // The cell's text: "[42101 -107703]"; "[]" when absent or empty.
  [[nodiscard]] std::string Text() const;
};

// Coarsens a coordinate (degrees) to cells of `precision` metres. Fails only when precision is
// not greater than zero; out-of-range or non-finite results saturate to INT64_MIN.
[[nodiscard]] Result<SafeLatitudeLongitude> ConvertToPrecisionGrid(double lat, double lon,
                                                                   double precision);

struct LocationCommitment {
  ed25519::Group suite;
  ed25519::Point commitment;
};

// secret*B + locationScalar*B, where locationScalar is `location` read little-endian mod l.
[[nodiscard]] Result<LocationCommitment> CommitLocation(const ed25519::Scalar& secret,
                                                        std::span<const std::uint8_t> location);

}  // namespace ovrin
