// ovrin.locate and ovrin.locate_many: the cell of any record, found from its two encodings alone,
// with the coordinate at its middle, as ovrin-tool locate tells it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovrin/common/address.hpp"
#include "ovrin/common/batch.hpp"
#include "ovrin/common/locate.hpp"
#include "ovrin/platform/cores.hpp"
#include "python/src/binding.hpp"

namespace ovrin::python {
namespace {

constexpr std::string_view kLocation = "ovrin.Location";

// What locate tells of one record: its cell and the cell's middle, or why it has none.
struct Location {
  std::optional<std::array<std::int64_t, 2>> cell;
  Coordinate centre{};
  std::string reason;
};

Location LocationOf(const Result<SafeLatitudeLongitude>& found) {
  Location location;
  if (!found) {
    location.reason = found.error().message;
    return location;
  }
  // LocateAddress gives two indices, of a cell that CellCentre accepts.
  const std::optional<GridCell> cell = GridCell::Of(*found);
  if (!cell) throw LibraryError("not a cell");
  location.cell = {cell->latIndex, cell->lonIndex};
  location.centre = Value(CellCentre(cell->latIndex, cell->lonIndex));
  return location;
}

const AddressInfo& AddressOf(py::handle object) {
  return Held<AddressInfo>(object, "ovrin.Address");
}

Location Locate(py::handle address) {
  const AddressInfo& info = AddressOf(address);
  Result<SafeLatitudeLongitude> found;
  {
    const py::gil_scoped_release release;
    found = LocateAddress(SharedLocator(), info);
  }
  return LocationOf(found);
}

std::vector<AddressInfo> ReadAddresses(py::handle addresses) {
  const auto items = py::reinterpret_steal<py::object>(PyObject_GetIter(addresses.ptr()));
  if (!items) {
    py::error_already_set error;
    if (error.matches(PyExc_TypeError)) {
      throw py::type_error("addresses must be an iterable of ovrin.Address, not " +
                           TypeName(addresses));
    }
    throw std::move(error);
  }
  std::vector<AddressInfo> read;
  while (const auto item = py::reinterpret_steal<py::object>(PyIter_Next(items.ptr()))) {
    try {
      read.push_back(AddressOf(item));
    } catch (const py::type_error& error) {
      throw py::type_error("addresses[" + std::to_string(read.size()) + "]: " + error.what());
    }
  }
  if (PyErr_Occurred() != nullptr) throw py::error_already_set();
  return read;
}

py::list LocateMany(py::handle addresses, const std::optional<std::int64_t>& jobs) {
  const unsigned threads = Jobs(jobs);
  const std::vector<AddressInfo> read = ReadAddresses(addresses);
  std::vector<Result<SafeLatitudeLongitude>> found;
  found.reserve(read.size());
  Status status;
  SignalWatch signals;
  {
    const py::gil_scoped_release release;
    std::size_t next = 0;
    status = LocateAddresses(
        SharedLocator(),
        [&]() -> Result<std::optional<AddressInfo>> {
          if (next == read.size()) return std::nullopt;
          return read[next++];
        },
        threads,
        [&](const AddressInfo& /*info*/, const Result<SafeLatitudeLongitude>& cell) -> Status {
          found.push_back(cell);
          return signals.Poll();
        });
  }
  signals.Rethrow();
  Check(status);
  py::list list(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) list[i] = py::cast(LocationOf(found[i]));
  return list;
}

py::object OrNone(bool present, const py::object& value) { return present ? value : py::none(); }

py::object CellOf(const Location& location) {
  if (!location.cell) return py::none();
  return py::make_tuple((*location.cell)[0], (*location.cell)[1]);
}

std::string Repr(const Location& location) {
  if (!location.cell) {
    return "<ovrin.Location cell=None reason=" +
           py::repr(py::str(location.reason)).cast<std::string>() + ">";
  }
  return "<ovrin.Location cell=(" + std::to_string((*location.cell)[0]) + ", " +
         std::to_string((*location.cell)[1]) +
         ") lat=" + py::repr(py::float_(location.centre.lat)).cast<std::string>() +
         " lon=" + py::repr(py::float_(location.centre.lon)).cast<std::string>() + ">";
}

py::dict ToDict(const Location& location) {
  py::dict fields;
  if (location.cell) {
    fields["cell"] = CellOf(location);
    fields["lat"] = location.centre.lat;
    fields["lon"] = location.centre.lon;
  } else {
    fields["cell"] = py::none();
    fields["reason"] = location.reason;
  }
  return fields;
}

template <class F>
auto LocationMethod(F method) {
  return Method<Location>(kLocation, method);
}

constexpr const char* kLocationDoc =
    R"(Where a record commits to, as locate() finds it: the cell and a coordinate
at its middle, or the reason why there is none.

A Location is true when it holds a cell. Locations are immutable and compare
equal when they say the same.)";

constexpr const char* kLocateDoc = R"(locate(address: Address) -> Location

The 100 m cell that the address commits to, found from its public key and
location commitment alone (the proof text is not read), as ovrin-tool locate
finds it: anyone who holds a record of this kind learns its cell. The
Location holds the cell, (lat_index, lon_index) as cell() gives them, and
the coordinate at its middle in degrees (lat, lon), for which cell() gives
the cell again; or, for a record that commits to no cell on Earth or whose
encodings are not points, cell None and the reason.

The search's table (about 12 MiB) is built on the first call, on the
available cores in about a tenth of a second, and kept for later calls. The
interpreter is free for other threads meanwhile.)";

constexpr const char* kLocateManyDoc =
    R"(locate_many(addresses, *, jobs: int | None = None) -> list[Location]

locate() for each address of an iterable, on `jobs` threads of the library
(None: one per core this process may use; at most 1024), the locations in
the order of the addresses. A record without a cell does not stop the
batch: its Location tells why. The interpreter is free for other threads
while the batch runs, and Ctrl-C stops it (KeyboardInterrupt).)";

}  // namespace

// Never destroyed, so that a thread still locating while the interpreter exits finds it whole.
const CellLocator& SharedLocator() {
  static const CellLocator* const locator = new CellLocator(CellLocator::Build(AvailableCores()));
  return *locator;
}

void BindLocate(py::module_& module) {
  py::class_<Location>(module, "Location", kLocationDoc, py::is_final())
      .def_property_readonly("cell", LocationMethod(&CellOf),
                             "The cell, (lat_index, lon_index), or None.")
      .def_property_readonly("lat", LocationMethod([](const Location& location) {
                               return OrNone(location.cell.has_value(),
                                             py::float_(location.centre.lat));
                             }),
                             "The latitude of the cell's middle in degrees, or None.")
      .def_property_readonly("lon", LocationMethod([](const Location& location) {
                               return OrNone(location.cell.has_value(),
                                             py::float_(location.centre.lon));
                             }),
                             "The longitude of the cell's middle in degrees, or None.")
      .def_property_readonly("reason", LocationMethod([](const Location& location) {
                               return OrNone(!location.cell, py::str(location.reason));
                             }),
                             "Why the record has no cell, or None when it has one.")
      .def("to_dict", LocationMethod(&ToDict),
           R"(to_dict(self) -> dict[str, object]

What ovrin-tool locate writes for the record, but its public key:
{"cell": (lat_index, lon_index), "lat": ..., "lon": ...}, or
{"cell": None, "reason": "..."}.)")
      .def("__bool__",
           LocationMethod([](const Location& location) { return location.cell.has_value(); }))
      .def("__eq__",
           [](py::handle self, py::handle other) -> py::object {
             if (!py::isinstance<Location>(other))
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(ToDict(Held<Location>(self, kLocation))
                                  .equal(ToDict(Held<Location>(other, kLocation))));
           })
      .def("__hash__", LocationMethod([](const Location& location) {
             return py::hash(py::tuple(ToDict(location).attr("items")()));
           }))
      .def("__repr__", LocationMethod(&Repr))
      // Immutable: a copy is the same object.
      .def("__copy__", [](const py::object& self) { return self; })
      .def("__deepcopy__", [](const py::object& self, const py::object& /*memo*/) { return self; });

  module.def("locate", &Locate, py::arg("address"), kLocateDoc);
  module.def("locate_many", &LocateMany, py::arg("addresses"), py::kw_only(),
             py::arg("jobs") = py::none(), kLocateManyDoc);
}

}  // namespace ovrin::python
