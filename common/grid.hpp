// The grid rule itself and the searches over it that the library shares: where a cell begins and
// ends is found on the exact double arithmetic of ConvertToPrecisionGrid, which is monotone in
// the latitude, and in the longitude at any one latitude.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>

namespace ovrin::grid {

// Metres in a degree of latitude, and of longitude on the equator.
inline constexpr double kMetresPerDegree = 111319.9;

// The cell indices [latIndex, lonIndex] of a coordinate, as ConvertToPrecisionGrid makes them
// for a precision greater than zero: every value saturates to INT64_MIN outside 64 bits.
[[nodiscard]] std::array<std::int64_t, 2> Indices(double lat, double lon, double precision);

// The unsigned integer that orders doubles as their values do (-0 just below +0).
[[nodiscard]] inline std::uint64_t OrderKey(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

[[nodiscard]] inline double FromOrderKey(std::uint64_t key) {
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  return std::bit_cast<double>((key & kSign) != 0 ? key & ~kSign : ~key);
}

// The first x of [lo, hi] at which `reached` holds, for a `reached` that holds from some x on;
// nullopt when it does not hold at hi. A `guess` of where that x lies (the edge solved for in
// real numbers) is bracketed first by steps that grow from a few doubles, so that the bisection
// that follows has only the last few bits to settle.
template <class Reached>
[[nodiscard]] std::optional<double> FirstWhere(double lo, double hi, const Reached& reached,
                                               std::optional<double> guess = std::nullopt) {
  if (!reached(hi)) return std::nullopt;
  if (reached(lo)) return lo;
  std::uint64_t below = OrderKey(lo), at = OrderKey(hi);  // !reached(below), reached(at)
  if (guess && *guess > lo && *guess < hi) {
    const std::uint64_t middle = OrderKey(*guess);
    const bool holds = reached(*guess);
    (holds ? at : below) = middle;
    for (std::uint64_t step = 4; at - below > step; step *= 8) {
      if (holds) {
        const std::uint64_t probe = at - step;
        if (!reached(FromOrderKey(probe))) {
          below = probe;
          break;
        }
        at = probe;
      } else {
        const std::uint64_t probe = below + step;
        if (reached(FromOrderKey(probe))) {
          at = probe;
          break;
        }
        below = probe;
      }
    }
  }
  while (at - below > 1) {
    const std::uint64_t middle = below + (at - below) / 2;
    (reached(FromOrderKey(middle)) ? at : below) = middle;
  }
  return FromOrderKey(at);
}

struct Interval {
  double lo, hi;
  [[nodiscard]] double Middle() const;
};

// The latitudes within [-90, 90] whose latitude index is `latIndex`.
[[nodiscard]] std::optional<Interval> Latitudes(std::int64_t latIndex, double precision);
// The longitudes within [-180, 180] that give `lonIndex` at latitude `lat`.
[[nodiscard]] std::optional<Interval> Longitudes(double lat, std::int64_t lonIndex,
                                                 double precision);
// Whether some longitude within [-180, 180] gives `lonIndex` at latitude `lat`.
[[nodiscard]] bool HasLongitude(double lat, std::int64_t lonIndex, double precision);

// Where the cells of a latitude index reach farthest east and west: the longitude scale
// shrinks with the distance from the equator.
[[nodiscard]] double NearestTheEquator(const Interval& latitudes, std::int64_t latIndex);

}  // namespace ovrin::grid
