// The Python module's parts: each binds one area of the library's API to the module, and all of
// them raise the library's errors as ovrin.Error. The work is the library's; what is here turns
// Python values into the library's and back.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovrin/common/locate.hpp"
#include "ovrin/error.hpp"

namespace ovrin::python {

namespace py = pybind11;

// Raised in Python as ovrin.Error (a ValueError) with the library's message.
class LibraryError : public std::runtime_error {
 public:
  explicit LibraryError(const std::string& message) : std::runtime_error(message) {}
};

// Raises the error of a failed `status`; its message names `what` when given.
inline void Check(const Status& status, std::string_view what = {}) {
  if (status) return;
  throw LibraryError(what.empty() ? status.error().message
                                  : Wrap(what, status.error()).error().message);
}

template <class T>
T Value(Result<T>&& result) {
  if (!result) throw LibraryError(result.error().message);
  return std::move(*result);
}

std::string TypeName(py::handle object);

// The bytes of a bytes-like object (bytes, bytearray, memoryview); a str is refused, so that a
// hexadecimal text is never taken for the bytes it spells. `name` is the argument's, for the
// TypeError.
std::string BytesOf(py::handle object, std::string_view name);
// A str as its UTF-8 bytes (a lone surrogate raises UnicodeEncodeError), or the bytes of a
// bytes-like object.
std::string TextOrBytesOf(py::handle object, std::string_view name);

// A number as float() reads it: a float, an int, or anything with __float__ or __index__
// (NumPy's scalars, Decimal, Fraction). `name()` gives the value's name for the error, and is
// called only then, so that reading many numbers builds no names.
template <class Name>
double NumberOf(py::handle value, const Name& name) {
  const double number = PyFloat_AsDouble(value.ptr());
  if (number != -1.0 || PyErr_Occurred() == nullptr) return number;
  py::error_already_set error;
  if (error.matches(PyExc_TypeError)) {
    throw py::type_error(name() + " must be a real number, not " + TypeName(value));
  }
  if (error.matches(PyExc_OverflowError)) {  // an int beyond any double
    throw LibraryError(name() + ": " + py::str(error.value()).cast<std::string>());
  }
  throw std::move(error);
}

// The C++ value of an instance of a bound class. pybind11 hands a method an instance whose
// __init__ never ran (made by T.__new__) as uninitialised memory, so every use of one goes
// through here, which refuses such an instance. `name` is the class's, "ovrin.Address".
template <class T>
const T& Held(py::handle object, std::string_view name) {
  if (!py::isinstance<T>(object)) {
    throw py::type_error("expected an " + std::string(name) + ", not " + TypeName(object));
  }
  const auto holder = reinterpret_cast<py::detail::instance*>(object.ptr())->get_value_and_holder();
  if (!holder.holder_constructed()) {
    throw py::type_error("this " + std::string(name) + " was never initialised");
  }
  return *holder.value_ptr<T>();
}

// A method of a bound class: `method` applied to the value of `self`.
template <class T, class F>
auto Method(std::string_view name, F method) {
  return [name, method](py::handle self) { return method(Held<T>(self, name)); };
}

// The number of threads for a batch: `jobs`, or by default one per core this process may use;
// ovrin.Error unless within 1 ... kMaxJobs.
unsigned Jobs(const std::optional<std::int64_t>& jobs);

// Looks for a signal (Ctrl-C) while a batch runs with the interpreter released: Poll() from the
// batch's callbacks on the calling thread, then Rethrow() once the interpreter is held again.
class SignalWatch {
 public:
  // An error that ends the batch once a signal handler has raised (KeyboardInterrupt, say).
  Status Poll();
  // Raises what the handler raised, if Poll saw it.
  void Rethrow() const;

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point looked_ = Clock::now();
  bool interrupted_ = false;
};

// The search table of locate and check, built on first use and kept for the life of the process.
// Called with the interpreter released: a thread that waits here for another's build keeps no
// other Python thread waiting.
const CellLocator& SharedLocator();

// The parts, in the order the module shows them.
void BindAddress(py::module_& module);   // Address, check
void BindGenerate(py::module_& module);  // generate, generate_many
void BindCell(py::module_& module);      // cell, cell_bytes, cell_text
void BindLocate(py::module_& module);    // Location, locate, locate_many
// BoxError (a subclass of `error`), BoxRecord, BoxSecret, prove_box, prove_boxes, verify_box,
// verify_boxes, check_opening
void BindBoxProof(py::module_& module, py::handle error);

}  // namespace ovrin::python
