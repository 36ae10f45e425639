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

Utf8Sequence NextUtf8(std::string_view text) {
  if (text.empty()) return {};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto in = [](unsigned char b, unsigned char lo, unsigned char hi) {
    return b >= lo && b <= hi;
  };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {.length = 1, .codePoint = b0};
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  if (in(b0, 0xC2, 0xDF)) {
    n = 2;
  } else if (in(b0, 0xE0, 0xEF)) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  if (text.size() < n || !in(byte(1), lo, hi)) return {};
  for (std::size_t i = 2; i < n; ++i) {
    if (!in(byte(i), 0x80, 0xBF)) return {};
  }
  char32_t cp = b0 & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  return {.length = n, .codePoint = cp};
}

bool IsUtf8(std::string_view text) {
  while (!text.empty()) {
    const Utf8Sequence next = NextUtf8(text);
    if (next.length == 0) return false;
    text.remove_prefix(next.length);
  }
  return true;
}

}  // namespace ovrin::unicode
