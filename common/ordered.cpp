#include "common/ordered.hpp"

#include <new>

namespace ovrin::ordered {

Error Caught() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
  } catch (const std::exception& error) {
    try {
      return Error{error.what()};
    } catch (...) {  // no memory for the text
    }
  } catch (...) {
    // Both fallback texts fit a string's own buffer: making them allocates nothing.
    return Error{"internal error"};
  }
  return Error{"out of memory"};
}

}  // namespace ovrin::ordered
