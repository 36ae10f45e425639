#include "ovrin/common/bounds.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <ranges>
#include <string>

#include "common/grid.hpp"
#include "ovrin/common/latlon.hpp"

namespace ovrin {
namespace {

// Segments of each edge at the least, and how far the true edge may depart from the straight
// line between two of its points, on the ground, before a point is put between them: a
// hundred-thousandth of the cell's size (a millimetre in a cell of 100 m).
constexpr int kEdgeSegments = 4;
constexpr double kTolerance = 1e-5;
// Halvings of a stretch of an edge, at most: enough for cells of any size.
constexpr int kMaxDepth = 16;

constexpr double kRadiansPerDegree = 3.141592653589793 / 180;

// The longitudes of the cell at one latitude.
struct Span {
  double west, east;
};

// Whether every coordinate's indices at this precision fit in 64 bits; the lowest value stands
// for one that does not, and breaks the order that the searches rely on.
bool Fits(double precision) {
  constexpr std::array<std::array<double, 2>, 4> kEnds = {{{90, 0}, {-90, 0}, {0, 180}, {0, -180}}};
  return std::ranges::none_of(kEnds, [precision](const std::array<double, 2>& end) {
    const auto indices = grid::Indices(end[0], end[1], precision);
    return indices[0] == std::numeric_limits<std::int64_t>::min() ||
           indices[1] == std::numeric_limits<std::int64_t>::min();
  });
}

// Appended piece by piece: g++ 12 warns of a bogus overlap in chains of operator+ on strings.
std::string NoCell(std::int64_t latIndex, std::int64_t lonIndex) {
  std::string text = "[";
  text.append(std::to_string(latIndex)).append(",").append(std::to_string(lonIndex));
  text.append("] is the cell of no coordinate within latitude [-90, 90] and longitude [-180, 180]");
  return text;
}

// Walks one cell's edges from its latitudes.
class Tracer {
 public:
  Tracer(std::int64_t latIndex, std::int64_t lonIndex, double precision)
      : lonIndex_(lonIndex),
        precision_(precision),
        band_(grid::Latitudes(latIndex, precision)),
        middle_(band_ ? grid::NearestTheEquator(*band_, latIndex) : 0) {}

  [[nodiscard]] std::optional<Span> At(double lat) const {
    const auto longitudes = grid::Longitudes(lat, lonIndex_, precision_);
    if (!longitudes) return std::nullopt;
    return Span{longitudes->lo, longitudes->hi};
  }

  // The latitudes of the band at which the cell has longitudes: all of them near the equator,
  // fewer towards the poles, where a longitude index can run out before the band ends.
  [[nodiscard]] std::optional<grid::Interval> Extent() const {
    const std::optional<grid::Interval>& band = band_;
    if (!band) return std::nullopt;
    const double middle = middle_;
    const auto exists = [&](double lat) { return grid::HasLongitude(lat, lonIndex_, precision_); };
    if (!exists(middle) || !At(middle)) return std::nullopt;
    grid::Interval extent = *band;
    if (middle > band->lo) extent.lo = *grid::FirstWhere(band->lo, middle, exists);
    if (middle < band->hi) {
      const auto gone = grid::FirstWhere(middle, band->hi, std::not_fn(exists));
      if (gone) extent.hi = std::nextafter(*gone, middle);
    }
    return extent;
  }

  // The latitudes at which an edge stops following its curve and runs along the meridian at
  // -180 or 180 instead, each with the latitude just before it, where it still follows.
  [[nodiscard]] std::vector<double> Corners(const grid::Interval& extent) const {
    std::vector<double> corners;
    for (const double meridian : {-180.0, 180.0}) {
      const auto clipped = [&](double lat) {
        return grid::Indices(lat, meridian, precision_)[1] == lonIndex_;
      };
      // Clipped away from the equator: from some latitude on in the north half, up to some
      // latitude in the south half.
      if (middle_ < extent.hi) {
        const auto corner = grid::FirstWhere(middle_, extent.hi, clipped);
        if (corner && *corner > middle_) {
          corners.insert(corners.end(), {*corner, std::nextafter(*corner, middle_)});
        }
      }
      if (extent.lo < middle_) {
        const auto corner = grid::FirstWhere(extent.lo, middle_, std::not_fn(clipped));
        if (corner && *corner > extent.lo) {
          corners.insert(corners.end(), {*corner, std::nextafter(*corner, extent.lo)});
        }
      }
    }
    return corners;
  }

  // The band's latitudes, and the one of them nearest the equator.
  [[nodiscard]] const std::optional<grid::Interval>& Band() const { return band_; }
  [[nodiscard]] double Middle() const { return middle_; }

 private:
  std::int64_t lonIndex_;
  double precision_;
  std::optional<grid::Interval> band_;
  double middle_;
};

// Adds the latitudes between t0 and t1 at which the straight line between the points at either
// end strays from either edge by more than `tolerance` degrees of a great circle.
void Refine(const Tracer& tracer, double t0, const Span& s0, double t1, const Span& s1, int depth,
            double tolerance, std::map<double, Span>& points) {
  const double tm = t0 + (t1 - t0) / 2;
  if (depth == 0 || tm <= t0 || tm >= t1) return;
  const std::optional<Span> sm = tracer.At(tm);
  if (!sm) return;
  const double f = (tm - t0) / (t1 - t0);
  const double west = s0.west + (s1.west - s0.west) * f;
  const double east = s0.east + (s1.east - s0.east) * f;
  // A degree of longitude is the cosine of the latitude of one on a great circle.
  const double scale = std::cos(tm * kRadiansPerDegree);
  if (std::max(std::abs(sm->west - west), std::abs(sm->east - east)) * scale <= tolerance) return;
  points.emplace(tm, *sm);
  Refine(tracer, t0, s0, tm, *sm, depth - 1, tolerance, points);
  Refine(tracer, tm, *sm, t1, s1, depth - 1, tolerance, points);
}

using Vector = std::array<double, 3>;

Vector UnitVector(const Coordinate& c) {
  const double lat = c.lat * kRadiansPerDegree, lon = c.lon * kRadiansPerDegree;
  return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

Vector Cross(const Vector& a, const Vector& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double Dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double Norm(const Vector& a) { return std::sqrt(Dot(a, a)); }

// The angle between two unit vectors, accurate for small angles too.
double Angle(const Vector& a, const Vector& b) { return std::atan2(Norm(Cross(a, b)), Dot(a, b)); }

// The angle from p to the shorter great-circle arc from a to b.
double AngleToArc(const Vector& p, const Vector& a, const Vector& b) {
  const double ends = std::min(Angle(p, a), Angle(p, b));
  const Vector normal = Cross(a, b);
  const double length = Norm(normal);
  if (length == 0) return ends;
  const Vector n = {normal[0] / length, normal[1] / length, normal[2] / length};
  const double off = Dot(p, n);
  const Vector foot = {p[0] - off * n[0], p[1] - off * n[1], p[2] - off * n[2]};
  if (Norm(foot) == 0) return ends;
  // The foot of p on the great circle lies on the arc when it is after a and before b.
  if (Dot(Cross(a, foot), n) < 0 || Dot(Cross(foot, b), n) < 0) return ends;
  return std::min(ends, std::atan2(std::abs(off), Norm(foot)));
}

}  // namespace

Result<CellBounds> CellBoundary(std::int64_t latIndex, std::int64_t lonIndex, double precision) {
  if (!(precision > 0)) return Fail("precision must be greater than zero");
  if (!Fits(precision))
    return Fail("precision too small: the cells' indices do not fit in 64 bits");
  const Tracer tracer(latIndex, lonIndex, precision);
  const std::optional<grid::Interval> extent = tracer.Extent();
  if (!extent) {
    return Fail(NoCell(latIndex, lonIndex));
  }

  std::map<double, Span> points;
  const auto add = [&](double lat) {
    if (points.contains(lat)) return;
    if (const auto span = tracer.At(lat)) points.emplace(lat, *span);
  };
  for (int k = 0; k <= kEdgeSegments; ++k) {
    add(k == kEdgeSegments ? extent->hi
                           : extent->lo + (extent->hi - extent->lo) * k / kEdgeSegments);
  }
  for (const double corner : tracer.Corners(*extent)) add(corner);
  std::vector<std::pair<double, Span>> fixed(points.begin(), points.end());
  for (std::size_t k = 0; k + 1 < fixed.size(); ++k) {
    Refine(tracer, fixed[k].first, fixed[k].second, fixed[k + 1].first, fixed[k + 1].second,
           kMaxDepth, kTolerance * precision / grid::kMetresPerDegree, points);
  }

  CellBounds bounds;
  std::vector<Coordinate>& ring = bounds.ring;
  const auto push = [&](double lat, double lon) {
    if (ring.empty() || ring.back().lat != lat || ring.back().lon != lon)
      ring.push_back({lat, lon});
  };
  const auto& [south, southSpan] = *points.begin();
  const auto& [north, northSpan] = *points.rbegin();
  for (int k = 0; k < kEdgeSegments; ++k) {
    push(south, southSpan.west + (southSpan.east - southSpan.west) * k / kEdgeSegments);
  }
  for (const auto& [lat, span] : points) push(lat, span.east);
  for (int k = 1; k < kEdgeSegments; ++k) {
    push(north, northSpan.east - (northSpan.east - northSpan.west) * k / kEdgeSegments);
  }
  for (const auto& [lat, span] : std::ranges::reverse_view(points)) push(lat, span.west);
  // The west edge ends where the south edge began; a cell of one point is closed all the same.
  if (ring.size() == 1 || ring.back().lat != ring.front().lat ||
      ring.back().lon != ring.front().lon) {
    ring.push_back(ring.front());
  }

  double lat = tracer.Band()->Middle();
  auto longitudes = grid::Longitudes(lat, lonIndex, precision);
  if (!longitudes) {
    lat = tracer.Middle();
    longitudes = grid::Longitudes(lat, lonIndex, precision);
  }
  bounds.centre = {lat, longitudes->Middle()};
  return bounds;
}

Result<double> DistanceToCell(const Coordinate& from, std::int64_t latIndex, std::int64_t lonIndex,
                              double precision) {
  auto bounds = CellBoundary(latIndex, lonIndex, precision);
  if (!bounds) return std::unexpected(bounds.error());
  const auto [lat, lon] = grid::Indices(from.lat, from.lon, precision);
  if (lat == latIndex && lon == lonIndex) return 0.0;
  const Vector p = UnitVector(from);
  double angle = std::numbers::pi;
  for (std::size_t k = 0; k + 1 < bounds->ring.size(); ++k) {
    angle = std::min(angle,
                     AngleToArc(p, UnitVector(bounds->ring[k]), UnitVector(bounds->ring[k + 1])));
  }
  return angle * kGridRadiusMetres;
}

}  // namespace ovrin
