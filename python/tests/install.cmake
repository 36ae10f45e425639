# Installs the build into a fresh prefix and imports the package from there as the README's
# "Python" section says: its `cmake --install ... --prefix P` and `export PYTHONPATH=...` lines,
# with P replaced by the test's own prefix. The interpreter must take the installed package
# (with its stubs and py.typed beside it), not the build tree's. With the default prefix, the
# directory must be one the interpreter searches without PYTHONPATH.
# (The Python programs below are on separate lines: a semicolon would split a CMake argument.)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  WORKING_DIRECTORY "${WORK_DIR}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

file(READ "${SOURCE_DIR}/README.md" readme)
string(REGEX MATCH "\ncmake --install build --prefix ([^\n]+)\nexport PYTHONPATH=([^\n]+)\n"
       lines "${readme}")
if(NOT lines)
  message(FATAL_ERROR "README.md shows no install line followed by its PYTHONPATH line")
endif()
set(readme_prefix "${CMAKE_MATCH_1}")
string(REPLACE "${readme_prefix}" "${WORK_DIR}/prefix" site "${CMAKE_MATCH_2}")

step(${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${WORK_DIR}/prefix")
foreach(file __init__.py __init__.pyi py.typed)
  if(NOT EXISTS "${site}/ovrin/${file}")
    message(FATAL_ERROR "not installed where the README says: ${site}/ovrin/${file}")
  endif()
endforeach()

step(${CMAKE_COMMAND} -E env --unset=PYTHONHOME "PYTHONPATH=${site}" ${PYTHON} -s -c
     "import ovrin\nprint(ovrin.__file__)\nprint(ovrin._ovrin.__file__.startswith(ovrin.__path__[0]))\nprint(ovrin.cell(37.8199, -122.4783))")
if(NOT step_output STREQUAL "${site}/ovrin/__init__.py\nTrue\n(42101, -107703)\n")
  message(FATAL_ERROR "the installed package was not the one imported:\n${step_output}")
endif()

if(DEFAULT_PREFIX STREQUAL "/usr/local")
  step(${PYTHON} -c "import sys\nprint('/usr/local/${INSTALL_DIR}' in sys.path)")
  if(NOT step_output STREQUAL "True\n")
    message(FATAL_ERROR "${PYTHON} does not search /usr/local/${INSTALL_DIR}")
  endif()
endif()
