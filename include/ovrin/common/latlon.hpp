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

// A coordinate in degrees.
struct Coordinate {
  double lat;
  double lon;
};

// A grid cell: [latIndex, longIndex] as made by ConvertToPrecisionGrid. The list may also be
// absent (nullopt) or empty, which the byte forms and GenerateZKP tell apart.
struct SafeLatitudeLongitude {
  std::optional<std::vector<std::int64_t>> indices;

  // The cell's JSON bytes: "[42101,-107703]"; "null" when absent, "[]" when empty.
  [[nodiscard]] Result<std::string> Bytes() const;
  // The cell's text: "[42101 -107703]"; "[]" when absent or empty.
  [[nodiscard]] std::string Text() const;
};

// A grid cell by its two indices, which is what every cell of the grid is: the form the library's
// own callers take (SafeLatitudeLongitude keeps the absent and empty lists besides, which only
// the byte forms and GenerateZKP tell apart).
struct GridCell {
  std::int64_t latIndex = 0;
  std::int64_t lonIndex = 0;

  // The cell of a list of exactly two indices; nullopt for any other list or none.
  [[nodiscard]] static std::optional<GridCell> Of(const SafeLatitudeLongitude& cell);
  [[nodiscard]] SafeLatitudeLongitude Safe() const;
  // The JSON bytes, "[42101,-107703]", and the text, "[42101 -107703]", as of Safe().
  [[nodiscard]] std::string Bytes() const;
  [[nodiscard]] std::string Text() const;
  friend bool operator==(const GridCell&, const GridCell&) = default;
};

// The ranges a coordinate given by a person must lie in: latitude within [-90, 90], longitude
// within [-180, 180] (NaN is in neither), refused as "91 is outside [-90, 90]". The grid itself
// converts any double; these checks are for the programs and bindings that read coordinates.
[[nodiscard]] Status CheckLatitude(double lat);
[[nodiscard]] Status CheckLongitude(double lon);
// Both, the failure naming its half: "latitude: 91 is outside [-90, 90]".
[[nodiscard]] Status CheckCoordinate(double lat, double lon);

// A grid precision in metres that gives every coordinate in range a cell whose indices fit:
// finite, greater than zero, and no finer than 180 degrees of longitude at the equator allow.
[[nodiscard]] Status CheckPrecision(double precision);

// Coarsens a coordinate (degrees) to cells of `precision` metres. Fails only when precision is
// not greater than zero; out-of-range or non-finite results saturate to INT64_MIN.
[[nodiscard]] Result<SafeLatitudeLongitude> ConvertToPrecisionGrid(double lat, double lon,
                                                                   double precision);

// ConvertToPrecisionGrid as a GridCell.
[[nodiscard]] Result<GridCell> GridCellOf(double lat, double lon, double precision);

struct LocationCommitment {
  ed25519::Group suite;
  ed25519::Point commitment;
};

// secret*B + locationScalar*B, where locationScalar is `location` read little-endian mod l.
[[nodiscard]] Result<LocationCommitment> CommitLocation(const ed25519::Scalar& secret,
                                                        std::span<const std::uint8_t> location);

}  // namespace ovrin
