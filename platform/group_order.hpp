// The order l = 2^252 + 27742317777372353535851937790883648493 of edwards25519's prime-order
// subgroup, which ristretto255 has too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ovrin {

// l, little-endian.
inline constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// l as 64-bit limbs, the least significant first.
inline constexpr std::array<std::uint64_t, 4> kGroupOrderLimbs = [] {
  std::array<std::uint64_t, 4> limbs{};
  for (std::size_t i = 0; i < kGroupOrder.size(); ++i) {
    limbs[i / 8] |= std::uint64_t{kGroupOrder[i]} << (8 * (i % 8));
  }
  return limbs;
}();

}  // namespace ovrin
