// The printable-character table that tools/gen_unicode_table.py generates into unicode_table.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ovrin::unicode::detail {

// The code points first through last, both included: {first, last}.
using CodePointRange = std::array<std::uint32_t, 2>;

// The printable code points above U+00FF as sorted, disjoint, maximal ranges.
extern const std::span<const CodePointRange> kPrintableRanges;

}  // namespace ovrin::unicode::detail
