# Imported targets for the two system libraries the library is built on; used by the build
# itself and by ovrinConfig.cmake for installed consumers.
if(NOT TARGET ovrin::sodium)
  find_path(OVRIN_SODIUM_INCLUDE_DIR sodium.h REQUIRED)
  find_library(OVRIN_SODIUM_LIBRARY sodium REQUIRED)
  add_library(ovrin::sodium UNKNOWN IMPORTED)
  set_target_properties(ovrin::sodium PROPERTIES
    IMPORTED_LOCATION "${OVRIN_SODIUM_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${OVRIN_SODIUM_INCLUDE_DIR}")
endif()
if(NOT TARGET ovrin::gmp)
  find_path(OVRIN_GMP_INCLUDE_DIR gmp.h REQUIRED)
  find_library(OVRIN_GMP_LIBRARY gmp REQUIRED)
  add_library(ovrin::gmp UNKNOWN IMPORTED)
  set_target_properties(ovrin::gmp PROPERTIES
    IMPORTED_LOCATION "${OVRIN_GMP_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${OVRIN_GMP_INCLUDE_DIR}")
endif()
