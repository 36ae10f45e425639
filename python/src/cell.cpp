// ovrin.cell, ovrin.cell_bytes and ovrin.cell_text: the grid cell of a coordinate and its two
// byte forms, as ovrin-tool cell shows them.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ovrin/common/address.hpp"
#include "ovrin/common/latlon.hpp"
#include "python/src/binding.hpp"

namespace ovrin::python {
namespace {

GridCell CellOf(double lat, double lon, double precision) {
  Check(CheckCoordinate(lat, lon));
  Check(CheckPrecision(precision), "precision");
  return Value(GridCellOf(lat, lon, precision));
}

constexpr const char* kCellDoc =
    R"(cell(lat: float, lon: float, *, precision: float = 100.0) -> tuple[int, int]

The grid cell of the coordinate (degrees) in cells of `precision` metres:
(lat_index, lon_index), as ovrin-tool cell shows it. At the default 100 m it
is the cell an address of the coordinate commits to. Raises ovrin.Error for
a coordinate out of range or NaN, and for a precision that is not finite and
greater than zero or so small that the indices would not fit in 64 bits.)";

constexpr const char* kCellBytesDoc =
    R"(cell_bytes(lat: float, lon: float, *, precision: float = 100.0) -> bytes

The cell's JSON bytes, b"[42101,-107703]": what the location commitment is
made over.)";

constexpr const char* kCellTextDoc =
    R"(cell_text(lat: float, lon: float, *, precision: float = 100.0) -> str

The cell's text, "[42101 -107703]": what the proof's secret is hashed from.)";

}  // namespace

void BindCell(py::module_& module) {
  module.def(
      "cell",
      [](double lat, double lon, double precision) {
        const GridCell cell = CellOf(lat, lon, precision);
        return py::make_tuple(cell.latIndex, cell.lonIndex);
      },
      py::arg("lat"), py::arg("lon"), py::kw_only(), py::arg("precision") = kAddressPrecision,
      kCellDoc);
  module.def(
      "cell_bytes",
      [](double lat, double lon, double precision) {
        return py::bytes(CellOf(lat, lon, precision).Bytes());
      },
      py::arg("lat"), py::arg("lon"), py::kw_only(), py::arg("precision") = kAddressPrecision,
      kCellBytesDoc);
  module.def(
      "cell_text",
      [](double lat, double lon, double precision) { return CellOf(lat, lon, precision).Text(); },
      py::arg("lat"), py::arg("lon"), py::kw_only(), py::arg("precision") = kAddressPrecision,
      kCellTextDoc);
}

}  // namespace ovrin::python
