# Finds the interpreter the Python module is built for, with its headers, and pybind11. The
# system's /usr/bin/python3 is taken unless Python_EXECUTABLE names another: an interpreter
# first on PATH (a pyenv or a virtual environment's) is not necessarily the one users import
# the installed module with. `mode` is QUIET or REQUIRED.
macro(ovrin_find_python mode)
  if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python_EXECUTABLE /usr/bin/python3)
  endif()
  find_package(Python 3.8 COMPONENTS Interpreter Development.Module ${mode})
  find_package(pybind11 2.10 CONFIG ${mode})
endmacro()
