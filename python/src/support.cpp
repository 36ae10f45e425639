// What the module's parts share: reading Python values, the jobs of a batch, and Ctrl-C during
// one.
#include <string>

#include "ovrin/common/batch.hpp"
#include "ovrin/platform/cores.hpp"
#include "python/src/binding.hpp"

namespace ovrin::python {
namespace {

// How often a running batch looks for a signal: seldom enough that taking the interpreter's
// lock for it costs the batch nothing, often enough to feel immediate.
constexpr std::chrono::milliseconds kSignalInterval{50};

}  // namespace

std::string TypeName(py::handle object) { return Py_TYPE(object.ptr())->tp_name; }

std::string BytesOf(py::handle object, std::string_view name) {
  if (PyUnicode_Check(object.ptr()) == 0) {
    Py_buffer view;
    if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_SIMPLE) == 0) {
      std::string bytes(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
      PyBuffer_Release(&view);
      return bytes;
    }
    PyErr_Clear();
  }
  throw py::type_error(std::string(name) + " must be bytes, not " + TypeName(object));
}

std::string TextOrBytesOf(py::handle object, std::string_view name) {
  if (PyUnicode_Check(object.ptr()) == 0) {
    try {
      return BytesOf(object, name);
    } catch (const py::type_error&) {
      throw py::type_error(std::string(name) + " must be str or bytes, not " + TypeName(object));
    }
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object.ptr(), &size);  // fails on a lone surrogate
  if (text == nullptr) throw py::error_already_set();
  return {text, static_cast<std::size_t>(size)};
}

unsigned Jobs(const std::optional<std::int64_t>& jobs) {
  const std::int64_t count = jobs.value_or(AvailableCores());
  Check(CheckJobs(count), "jobs");
  return static_cast<unsigned>(count);
}

Status SignalWatch::Poll() {
  if (Clock::now() - looked_ < kSignalInterval) return {};
  looked_ = Clock::now();
  const py::gil_scoped_acquire acquire;
  if (PyErr_CheckSignals() == 0) return {};
  interrupted_ = true;  // the handler's exception is set, and stays so until Rethrow
  return Fail("interrupted");
}

void SignalWatch::Rethrow() const {
  if (interrupted_) throw py::error_already_set();
}

}  // namespace ovrin::python
