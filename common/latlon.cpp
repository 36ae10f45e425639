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
