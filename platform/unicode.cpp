#include "ovrin/platform/unicode.hpp"

#include <algorithm>

#include "platform/unicode_table.hpp"

namespace ovrin::unicode {

bool IsPrintable(char32_t cp) {
  if (cp <= 0xFF) {
    // In Latin-1 the rule is fixed: the blank counts, the no-break space and soft hyphen do not.
    return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA1 && cp != 0xAD);
  }
  const auto table = detail::kPrintableRanges;
  // The first range whose last code point is not below cp is the only one that can hold it.
  const auto it = std::ranges::lower_bound(
      table, cp, std::ranges::less{}, [](const detail::CodePointRange& range) { return range[1]; });
  return it != table.end() && (*it)[0] <= cp;
}

}  // namespace ovrin::unicode
