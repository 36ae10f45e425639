#include "ovrin/platform/unicode.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ovrin::unicode {
namespace detail {
// Defined in the generated unicode_table.cpp.
extern const std::uint32_t kPrintableRanges[][2];
extern const std::size_t kPrintableRangeCount;
}  // namespace detail

bool IsPrintable(char32_t cp) {
  if (cp <= 0xFF) {
    // In Latin-1 the rule is fixed: the blank counts, the no-break space and soft hyphen do not.
    return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA1 && cp != 0xAD);
  }
  const auto* begin = detail::kPrintableRanges;
  const auto* end = begin + detail::kPrintableRangeCount;
  // The first range whose last code point is not below cp is the only one that can hold it.
  const auto* it = std::lower_bound(
      begin, end, cp, [](const std::uint32_t(&range)[2], char32_t c) { return range[1] < c; });
  return it != end && (*it)[0] <= cp;
}

}  // namespace ovrin::unicode
