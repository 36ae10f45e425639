// Marks for the constant-time check (`make ct`), which runs the secret paths under Valgrind's
// memcheck with the secrets' bytes marked undefined: every branch, conditional move and memory
// address that depends on them is then reported. A value that becomes public is declassified at
// the one place where it does, so that what is computed from it afterwards is not reported.
// Outside the ct build (OVRIN_CT_CHECK) the marks compile to nothing.
#pragma once

#include <cstddef>

#if defined(OVRIN_CT_CHECK)
#include <valgrind/memcheck.h>
#endif

namespace ovrin::ct {

// From here on the `size` bytes at `data` are secret.
inline void Classify(const void* data, std::size_t size) {
#if defined(OVRIN_CT_CHECK)
  (void)VALGRIND_MAKE_MEM_UNDEFINED(data, size);
#else
  (void)data;
  (void)size;
#endif
}

// From here on the `size` bytes at `data` are public. Every call says why that is safe.
inline void Declassify(const void* data, std::size_t size) {
#if defined(OVRIN_CT_CHECK)
  (void)VALGRIND_MAKE_MEM_DEFINED(data, size);
#else
  (void)data;
  (void)size;
#endif
}

// A value made public, such as the verdict of one step of a rejection sampling.
template <class T>
[[nodiscard]] inline T Declassified(T value) {
  Declassify(&value, sizeof value);
  return value;
}

}  // namespace ovrin::ct
