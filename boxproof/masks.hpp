// Comparisons of 64-bit words as masks (all ones for true, zero for false), computed by arithmetic
// alone, for the code that reads and writes the text of secrets: no branch, no conditional move
// chosen by the compiler on a secret, and so nothing for a secret to steer.
#pragma once

#include <cstdint>

namespace ovrin::boxproof::detail {

// Hides the value from the optimiser, which could otherwise see a mask for the comparison it is
// and branch on it.
inline std::uint64_t Opaque(std::uint64_t x) {
  asm("" : "+r"(x));
  return x;
}

// x < y, for any two words: the borrow of x - y, taken from the top bits.
inline std::uint64_t LessMask(std::uint64_t x, std::uint64_t y) {
  return Opaque(0 - ((x ^ ((x ^ y) | ((x - y) ^ y))) >> 63));
}

inline std::uint64_t EqualMask(std::uint64_t x, std::uint64_t y) {
  const std::uint64_t d = x ^ y;
  return Opaque(((d | (0 - d)) >> 63) - 1);
}

// `yes` where the mask is all ones, `no` where it is zero.
inline std::uint64_t Select(std::uint64_t mask, std::uint64_t yes, std::uint64_t no) {
  return (yes & mask) | (no & ~mask);
}

}  // namespace ovrin::boxproof::detail
