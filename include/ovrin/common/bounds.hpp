// The shape of a grid cell: where its edges lie on the Earth, its centre, and how far a
// coordinate is from it. A cell spans a band of latitudes, and at each latitude in the band a
// range of longitudes whose width grows with the distance from the equator (the longitude scale
// is the cosine of the latitude), clipped to [-180, 180]: its east and west edges are curves.
#pragma once

#include <cstdint>
#include <vector>

#include "ovrin/common/batch.hpp"
#include "ovrin/error.hpp"

namespace ovrin {

// Metres of the grid's sphere: 111319.9 m to a degree of latitude.
inline constexpr double kGridRadiusMetres = 111319.9 * 180 / 3.141592653589793;

struct CellBounds {
  // A coordinate inside the cell: the middle of its latitudes, and the middle of its longitudes
  // at that latitude (or at its latitude nearest the equator, where the middle one has none).
  Coordinate centre;
  // The boundary, counterclockwise in longitude and latitude and closed (the first point again
  // at the end): the south edge west to east, the east edge northwards, the north edge east to
  // west, the west edge southwards, each with several points. Every point is a coordinate of the
  // cell, the last one of it in the direction away from the cell: one step of a double further
  // lies in another cell or off the Earth. Between two points the true edge departs from the
  // straight line by less than 1e-8 degrees.
  std::vector<Coordinate> ring;
};

// The bounds of cell [latIndex, lonIndex] of the grid of `precision` metres. Fails when the
// precision is not greater than zero, when it is so small that some cell's indices would not fit
// in 64 bits, and for a cell that no coordinate within latitude [-90, 90] and longitude
// [-180, 180] gives.
[[nodiscard]] Result<CellBounds> CellBoundary(std::int64_t latIndex, std::int64_t lonIndex,
                                              double precision);

// The distance in metres on the grid's sphere from `from` to the nearest coordinate of the
// cell: 0 inside it. The cell's edges are taken as great circles between the points of its
// ring, which is within millimetres of them.
[[nodiscard]] Result<double> DistanceToCell(const Coordinate& from, std::int64_t latIndex,
                                            std::int64_t lonIndex, double precision);

}  // namespace ovrin
