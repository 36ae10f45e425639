# Imported targets for the system libraries the library is built on (libcrypto for OpenSSL's
# Montgomery exponentiation, which the prime draws use where it is faster than GMP's); used by the
# build itself and by ovrinConfig.cmake for installed consumers, which link the shared libraries.
# In the project's own build (OVRIN_WITH_STATIC_ARCHIVES) a target whose property
# OVRIN_STATIC_LINK is on links the static archives instead.
function(ovrin_dependency name header library)
  if(TARGET ovrin::${name})
    return()
  endif()
  string(TOUPPER "${name}" upper)
  find_path(OVRIN_${upper}_INCLUDE_DIR ${header} REQUIRED)
  find_library(OVRIN_${upper}_LIBRARY ${library} REQUIRED)
  if(NOT OVRIN_WITH_STATIC_ARCHIVES)
    add_library(ovrin::${name} UNKNOWN IMPORTED)
    set_target_properties(ovrin::${name} PROPERTIES
      IMPORTED_LOCATION "${OVRIN_${upper}_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${OVRIN_${upper}_INCLUDE_DIR}")
    return()
  endif()
  find_library(OVRIN_${upper}_ARCHIVE lib${library}.a REQUIRED)
  add_library(ovrin::${name} INTERFACE IMPORTED)
  set_target_properties(ovrin::${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${OVRIN_${upper}_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES
      "$<IF:$<BOOL:$<TARGET_PROPERTY:OVRIN_STATIC_LINK>>,${OVRIN_${upper}_ARCHIVE},${OVRIN_${upper}_LIBRARY}>")
endfunction()

ovrin_dependency(sodium sodium.h sodium)
ovrin_dependency(gmp gmp.h gmp)
ovrin_dependency(crypto openssl/bn.h crypto)
