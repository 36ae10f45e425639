#include "ovrin/common/latlon.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/grid.hpp"
#include "platform/ct.hpp"

namespace ovrin {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfTurn = 180.0;

// Rounds half away from zero (round() is exact, unlike adding 0.5) and saturates everything
// outside the 64-bit range, NaN included, to INT64_MIN.
std::int64_t ToIndex(double scaled) {
  double rounded = std::round(scaled);
  if (std::isnan(rounded) || rounded >= 0x1p63 || rounded < -0x1p63) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(rounded);
}

std::string Shown(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return {buffer, end};
}

Status CheckRange(double value, double limit) {
  if (value >= -limit && value <= limit) return {};
  return Fail(Shown(value) + " is outside [" + Shown(-limit) + ", " + Shown(limit) + "]");
}

std::string Join(const std::vector<std::int64_t>& indices, char separator) {
  std::string out = "[";
  char digits[24];
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i > 0) out += separator;
    auto end = std::to_chars(digits, digits + sizeof digits, indices[i]).ptr;
    out.append(digits, end);
  }
  out += ']';
  return out;
}

}  // namespace

Result<std::string> SafeLatitudeLongitude::Bytes() const {
  if (!indices) return std::string("null");
  return Join(*indices, ',');
}

std::string SafeLatitudeLongitude::Text() const { return indices ? Join(*indices, ' ') : "[]"; }

Status CheckLatitude(double lat) { return CheckRange(lat, 90); }

Status CheckLongitude(double lon) { return CheckRange(lon, kHalfTurn); }

Status CheckCoordinate(double lat, double lon) {
  if (auto checked = CheckLatitude(lat); !checked) return Wrap("latitude", checked.error());
  if (auto checked = CheckLongitude(lon); !checked) return Wrap("longitude", checked.error());
  return {};
}

Status CheckPrecision(double precision) {
  if (!(precision > 0)) return Fail(Shown(precision) + " is not greater than zero");
  if (std::isinf(precision)) return Fail(Shown(precision) + " is not a finite number");
  // The largest index of any coordinate in range is that of longitude 180 on the equator:
  // the grid's products only shrink from there (cos <= 1, rounding is monotonic), and any
  // value below 2^63 rounds to an integer below it.
  if ((kHalfTurn * grid::kMetresPerDegree) / precision >= 0x1p63) {
    return Fail(Shown(precision) + " is too small: the cells' indices would not fit in 64 bits");
  }
  return {};
}

namespace grid {

std::array<std::int64_t, 2> Indices(double lat, double lon, double precision) {
  // Each product and quotient is rounded on its own, in exactly this grouping (the library is
  // built with -ffp-contract=off); regrouping moves cells.
  const double angle = (kPi * lat) / kHalfTurn;
  const double scaledLat = (lat * kMetresPerDegree) / precision;
  const double longitudeDegreeToMeter = kMetresPerDegree * std::cos(angle);
  const double scaledLon = (lon * longitudeDegreeToMeter) / precision;
  return {ToIndex(scaledLat), ToIndex(scaledLon)};
}

}  // namespace grid

Result<SafeLatitudeLongitude> ConvertToPrecisionGrid(double lat, double lon, double precision) {
  if (!(precision > 0)) return Fail("precision must be greater than zero");
  const auto [latIndex, lonIndex] = grid::Indices(lat, lon, precision);
  return SafeLatitudeLongitude{std::vector{latIndex, lonIndex}};
}

std::optional<GridCell> GridCell::Of(const SafeLatitudeLongitude& cell) {
  if (!cell.indices || cell.indices->size() != 2) return std::nullopt;
  return GridCell{.latIndex = (*cell.indices)[0], .lonIndex = (*cell.indices)[1]};
}

SafeLatitudeLongitude GridCell::Safe() const {
  return SafeLatitudeLongitude{std::vector{latIndex, lonIndex}};
}

std::string GridCell::Bytes() const { return Join({latIndex, lonIndex}, ','); }

std::string GridCell::Text() const { return Join({latIndex, lonIndex}, ' '); }

Result<GridCell> GridCellOf(double lat, double lon, double precision) {
  if (!(precision > 0)) return Fail("precision must be greater than zero");
  const auto [latIndex, lonIndex] = grid::Indices(lat, lon, precision);
  return GridCell{.latIndex = latIndex, .lonIndex = lonIndex};
}

Result<LocationCommitment> CommitLocation(const ed25519::Scalar& secret,
                                          std::span<const std::uint8_t> location) {
  ed25519::Group suite;
  const ed25519::Scalar locationScalar = suite.ScalarFromBytes(location);
  // secret*B + locationScalar*B is ((secret + locationScalar) mod l)*B. Adding the scalars first
  // gives that point with one multiplication, and never makes the secret's multiple a point of
  // its own: adding two points decodes both, with branches that depend on their values.
  const ed25519::Point commitment = suite.BaseMul(suite.AddScalars(secret, locationScalar));
  // The commitment is the value published for the secret; from here on it is public.
  ct::Declassify(commitment.Bytes().data(), commitment.Bytes().size());
  return LocationCommitment{suite, commitment};
}

}  // namespace ovrin
