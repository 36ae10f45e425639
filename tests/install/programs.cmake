# Installs the build into a fresh prefix and checks that both programs and their manual pages
# are there, and that the installed tool runs.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${WORK_DIR}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}): ${out}")
endif()
foreach(file bin/ovrin bin/ovrin-tool share/man/man1/ovrin.1 share/man/man1/ovrin-tool.1)
  if(NOT EXISTS "${WORK_DIR}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND "${WORK_DIR}/bin/ovrin-tool" --version RESULT_VARIABLE rc
                OUTPUT_VARIABLE version)
if(NOT rc EQUAL 0 OR NOT version STREQUAL "ovrin-tool ${VERSION}\n")
  message(FATAL_ERROR "installed ovrin-tool --version gave ${rc}: ${version}")
endif()
