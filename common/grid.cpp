#include "common/grid.hpp"

#include <algorithm>
#include <cmath>

namespace ovrin::grid {
namespace {

constexpr double kPi = 3.141592653589793;

// The values of [lo, hi] at which a non-decreasing `indexOf` is `index`, with the two edges
// solved for in real numbers as guesses.
template <class IndexOf>
std::optional<Interval> IndexInterval(double lo, double hi, std::int64_t index,
                                      const IndexOf& indexOf, std::optional<double> firstGuess,
                                      std::optional<double> beyondGuess) {
  const auto first = FirstWhere(
      lo, hi, [&](double x) { return indexOf(x) >= index; }, firstGuess);
  if (!first || indexOf(*first) != index) return std::nullopt;
  const auto beyond = FirstWhere(
      *first, hi, [&](double x) { return indexOf(x) > index; }, beyondGuess);
  return Interval{*first, beyond ? std::nextafter(*beyond, lo) : hi};
}

// x when it is a finite number, for a guess that may have overflowed or divided by zero.
std::optional<double> Finite(double x) {
  if (std::isfinite(x)) return x;
  return std::nullopt;
}

}  // namespace

double Interval::Middle() const { return std::clamp(lo + (hi - lo) / 2, lo, hi); }

std::optional<Interval> Latitudes(std::int64_t latIndex, double precision) {
  const auto index = static_cast<double>(latIndex);
  return IndexInterval(
      -90, 90, latIndex, [precision](double lat) { return Indices(lat, 0, precision)[0]; },
      Finite((index - 0.5) * precision / kMetresPerDegree),
      Finite((index + 0.5) * precision / kMetresPerDegree));
}

std::optional<Interval> Longitudes(double lat, std::int64_t lonIndex, double precision) {
  const double perDegree = kMetresPerDegree * std::cos(kPi * lat / 180);
  const auto index = static_cast<double>(lonIndex);
  return IndexInterval(
      -180, 180, lonIndex, [&](double lon) { return Indices(lat, lon, precision)[1]; },
      Finite((index - 0.5) * precision / perDegree), Finite((index + 0.5) * precision / perDegree));
}

bool HasLongitude(double lat, std::int64_t lonIndex, double precision) {
  // The index grows with the longitude, through every value between its two ends.
  return Indices(lat, -180, precision)[1] <= lonIndex &&
         lonIndex <= Indices(lat, 180, precision)[1];
}

double NearestTheEquator(const Interval& latitudes, std::int64_t latIndex) {
  return latIndex > 0 ? latitudes.lo : latIndex < 0 ? latitudes.hi : 0.0;
}

}  // namespace ovrin::grid
