// The extension module ovrin._ovrin, which the package ovrin re-exports. Its classes and
// functions are made under the package's name, so that their signatures, their reprs and
// pickles read "ovrin.Address" and do not depend on where the extension sits.
#include <pybind11/pybind11.h>

#include "python/src/binding.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_ovrin, module) {
  const py::object name = module.attr("__name__");
  module.attr("__name__") = "ovrin";
  module.doc() = "The compiled part of the package ovrin; import ovrin instead.";
  // Each docstring begins with its signature as the type stubs give it.
  py::options options;
  options.disable_function_signatures();

  auto& error =
      py::register_exception<ovrin::python::LibraryError>(module, "Error", PyExc_ValueError);
  error.doc() =
      "An input the library refuses: a coordinate out of range or NaN, a key of\n"
      "the wrong length, a broken JSON record, an encoding that is not a point.\n"
      "A subclass of ValueError; str() of it is the library's message, such as\n"
      "\"latitude: 91 is outside [-90, 90]\". A location box proof refused raises\n"
      "its subclass BoxError.";

  ovrin::python::BindAddress(module);
  ovrin::python::BindGenerate(module);
  ovrin::python::BindCell(module);
  ovrin::python::BindLocate(module);
  ovrin::python::BindBoxProof(module, error);

  module.attr("__version__") = OVRIN_VERSION;
  module.attr("__name__") = name;
}
