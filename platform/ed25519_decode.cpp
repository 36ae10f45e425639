// Reading points that come from outside the library, where the encoding cannot be trusted.
#include <sodium.h>

#include <algorithm>
#include <string>

#include "ovrin/platform/ed25519.hpp"

namespace ovrin::ed25519 {

Result<Point> Group::Decode(std::span<const std::uint8_t> encoding) const {
  Point out;
  if (encoding.size() != out.bytes_.size()) {
    return Fail("a point encoding has 32 bytes, not " + std::to_string(encoding.size()));
  }
  if (crypto_core_ed25519_is_valid_point(encoding.data()) != 1) {
    return Fail("not a valid point of the prime-order subgroup");
  }
  std::copy(encoding.begin(), encoding.end(), out.bytes_.begin());
  return out;
}

}  // namespace ovrin::ed25519
