// ovrin.generate and ovrin.generate_many: the library's address, one at a time or as an ordered
// batch on its threads, with the interpreter free meanwhile.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovrin/common/address.hpp"
#include "ovrin/common/batch.hpp"
#include "ovrin/common/latlon.hpp"
#include "python/src/binding.hpp"

namespace ovrin::python {
namespace {

std::string Where(std::size_t index) { return "coordinates[" + std::to_string(index) + "]"; }

// A latitude or longitude: what float() takes.
double ReadNumber(py::handle value, std::size_t index, const char* half) {
  return NumberOf(value, [&] { return Where(index) + ": " + half; });
}

// One (lat, lon) pair: a tuple, a list, or any other iterable of two numbers, but not a text.
Coordinate ReadPair(py::handle item, std::size_t index) {
  const auto notAPair = [&] {
    return py::type_error(Where(index) + ": expected a (lat, lon) pair, got " + TypeName(item));
  };
  if (PyUnicode_Check(item.ptr()) != 0 || PyBytes_Check(item.ptr()) != 0) throw notAPair();
  const auto pair = py::reinterpret_steal<py::object>(PySequence_Fast(item.ptr(), ""));
  if (!pair) {
    py::error_already_set error;
    if (error.matches(PyExc_TypeError)) throw notAPair();
    throw std::move(error);
  }
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(pair.ptr());
  if (size != 2) {
    throw LibraryError(Where(index) + ": expected a (lat, lon) pair, got " + std::to_string(size) +
                       " values");
  }
  PyObject** values = PySequence_Fast_ITEMS(pair.ptr());
  const Coordinate coordinate{ReadNumber(values[0], index, "latitude"),
                              ReadNumber(values[1], index, "longitude")};
  if (auto checked = CheckCoordinate(coordinate.lat, coordinate.lon); !checked) {
    Check(checked, Where(index));
  }
  return coordinate;
}

// A NumPy array of numbers (booleans, integers, floats), which is read whole as float64; an
// array of objects is read as any iterable is, pair by pair. An array can exist only once NumPy
// is imported: asking pybind11 before that would import NumPy, which need not be installed.
bool IsNumericArray(py::handle object) {
  if (!py::module_::import("sys").attr("modules").contains("numpy")) return false;
  if (!py::isinstance<py::array>(object)) return false;
  const py::dtype type = py::reinterpret_borrow<py::array>(object).dtype();
  if (type.kind() == 'O') return false;
  if (std::string_view("biuf").find(type.kind()) == std::string_view::npos) {
    throw py::type_error("coordinates: an array of dtype " +
                         py::str(py::handle(type)).cast<std::string>() + " holds no numbers");
  }
  return true;
}

// `first` is the index of the array's first row in the caller's whole input, for the errors.
std::vector<Coordinate> ReadArray(py::handle object, std::size_t first) {
  using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
  const auto array = Doubles::ensure(object);
  if (!array) throw py::type_error("coordinates: the array does not convert to float64");
  if (array.ndim() != 2 || array.shape(1) != 2) {
    throw LibraryError("coordinates: expected an array of shape (n, 2), got shape " +
                       py::repr(object.attr("shape")).cast<std::string>());
  }
  const auto values = array.unchecked<2>();
  std::vector<Coordinate> coordinates;
  coordinates.reserve(static_cast<std::size_t>(values.shape(0)));
  for (py::ssize_t i = 0; i < values.shape(0); ++i) {
    const Coordinate coordinate{values(i, 0), values(i, 1)};
    if (auto checked = CheckCoordinate(coordinate.lat, coordinate.lon); !checked) {
      Check(checked, Where(first + static_cast<std::size_t>(i)));
    }
    coordinates.push_back(coordinate);
  }
  return coordinates;
}

std::vector<Coordinate> ReadCoordinates(py::handle object, std::size_t first) {
  if (IsNumericArray(object)) return ReadArray(object, first);
  const auto notCoordinates = [&] {
    return py::type_error(
        "coordinates must be an iterable of (lat, lon) pairs or an array of shape (n, 2), not " +
        TypeName(object));
  };
  if (PyUnicode_Check(object.ptr()) != 0 || PyBytes_Check(object.ptr()) != 0) {
    throw notCoordinates();
  }
  const auto items = py::reinterpret_steal<py::object>(PyObject_GetIter(object.ptr()));
  if (!items) {
    py::error_already_set error;
    if (error.matches(PyExc_TypeError)) throw notCoordinates();
    throw std::move(error);
  }
  std::vector<Coordinate> coordinates;
  // A length hint is only a hint: a wrong one may cost a reallocation, never a refusal.
  constexpr Py_ssize_t kMostReserved = Py_ssize_t{1} << 24;
  const Py_ssize_t hint = PyObject_LengthHint(object.ptr(), 0);
  if (hint < 0) throw py::error_already_set();
  coordinates.reserve(static_cast<std::size_t>(std::min(hint, kMostReserved)));
  while (const auto item = py::reinterpret_steal<py::object>(PyIter_Next(items.ptr()))) {
    coordinates.push_back(ReadPair(item, first + coordinates.size()));
  }
  if (PyErr_Occurred() != nullptr) throw py::error_already_set();
  return coordinates;
}

AddressInfo Generate(double lat, double lon, std::int64_t bits) {
  Check(CheckCoordinate(lat, lon));
  Check(CheckProofBits(bits), "bits");
  Result<AddressInfo> made;
  {
    const py::gil_scoped_release release;
    made = GenerateAddress(lat, lon, bits);
  }
  return Value(std::move(made));
}

// `first` counts the coordinates that came before these, when they are a piece of a longer input
// (generate_iter's), so that an error names the coordinate by its place in the whole.
py::list GenerateMany(py::handle coordinates, const std::optional<std::int64_t>& jobs,
                      std::int64_t bits, std::size_t first) {
  Check(CheckProofBits(bits), "bits");
  const unsigned threads = Jobs(jobs);
  const std::vector<Coordinate> read = ReadCoordinates(coordinates, first);
  Result<std::vector<AddressInfo>> made;
  SignalWatch signals;
  {
    const py::gil_scoped_release release;
    made = GenerateAddresses(read, bits, threads,
                             [&](std::size_t /*done*/) { return signals.Poll(); });
  }
  signals.Rethrow();
  std::vector<AddressInfo> addresses = Value(std::move(made));
  py::list list(addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    list[i] = py::cast(std::move(addresses[i]));
  }
  return list;
}

constexpr const char* kGenerateDoc =
    R"(generate(lat: float, lon: float, *, bits: int = 256) -> Address

A new address for the coordinate (degrees): a fresh key pair, the commitment
to the coordinate's 100 m cell, and the proof over a fresh prime of `bits`
bits (64 ... 4096). Raises ovrin.Error for a latitude outside [-90, 90], a
longitude outside [-180, 180], NaN, or bits out of range. The interpreter is
free for other threads while the address is made.)";

constexpr const char* kGenerateManyDoc =
    R"(generate_many(coordinates, *, jobs: int | None = None, bits: int = 256) -> list[Address]

generate() for each coordinate, on `jobs` threads of the library (None: one
per core this process may use; at most 1024), the addresses in the order of
the coordinates.

coordinates is any iterable of (lat, lon) pairs (tuples, lists, NumPy rows,
...) or a NumPy array of shape (n, 2), such as the
df[["lat", "lon"]].to_numpy() of a DataFrame. Every coordinate is read and
checked before the first address is made: ovrin.Error names the first bad
one ("coordinates[7]: latitude: 91 is outside [-90, 90]"), TypeError one
that is not a pair of numbers. The interpreter is free for other threads while the batch runs, and
Ctrl-C stops it (KeyboardInterrupt). generate_iter() takes the coordinates a
piece at a time instead, for an input too long to hold, or endless.)";

}  // namespace

void BindGenerate(py::module_& module) {
  module.def("generate", &Generate, py::arg("lat"), py::arg("lon"), py::kw_only(),
             py::arg("bits") = 256, kGenerateDoc);
  module.def(
      "generate_many",
      [](py::handle coordinates, const std::optional<std::int64_t>& jobs, std::int64_t bits) {
        return GenerateMany(coordinates, jobs, bits, 0);
      },
      py::arg("coordinates"), py::kw_only(), py::arg("jobs") = py::none(), py::arg("bits") = 256,
      kGenerateManyDoc);
  // generate_iter's pieces, the package's own (ovrin/__init__.py).
  module.def("_generate_piece", &GenerateMany, py::arg("coordinates"), py::arg("jobs"),
             py::arg("bits"), py::arg("first"));
}

}  // namespace ovrin::python
