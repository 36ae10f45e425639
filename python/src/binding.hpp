// The Python module's parts: each binds one area of the library's API to the module, and all of
// them raise the library's errors as ovrin.Error. The work is the library's; what is here turns
// Python values into the library's and back.
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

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

// The parts, in the order the module shows them.
void BindAddress(py::module_& module);   // Address, check
void BindGenerate(py::module_& module);  // generate, generate_many
void BindCell(py::module_& module);      // cell, cell_bytes, cell_text

}  // namespace ovrin::python
