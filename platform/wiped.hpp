// Wipe on drop for the library's secret scratch values.
#pragma once

#include <sodium.h>

#include <type_traits>

namespace ovrin {

// A T (trivially copyable: its bytes are all of it) that is wiped when dropped. Used as the T it
// is. Neither copied nor moved, so that no copy outlives the wipe.
template <class T>
struct Wiped : T {
  static_assert(std::is_trivially_copyable_v<T>);
  // Value-initialised; T() rather than T{}, which clang 16's analyzer takes for uninitialised.
  Wiped() : T() {}
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  Wiped(Wiped&&) = delete;
  Wiped& operator=(Wiped&&) = delete;
  ~Wiped() { sodium_memzero(static_cast<T*>(this), sizeof(T)); }
};

}  // namespace ovrin
