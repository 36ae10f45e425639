// Unicode 15.0.0 general categories, as far as the printable-character rule needs them.
#pragma once

#include <cstddef>
#include <string_view>

namespace ovrin::unicode {

// The Unicode version the table was generated from.
inline constexpr const char* kVersion = "15.0.0";

// True when `cp` is printable: U+0020..U+007E, U+00A1..U+00FF except U+00AD, and above U+00FF
// every code point whose general category is a letter, mark, number, punctuation or symbol.
bool IsPrintable(char32_t cp);

// The well-formed UTF-8 sequence at the start of `text`, as the RFC 3629 syntax has it (no
// overlong form, no surrogate, nothing above U+10FFFF): its length in bytes and its code point.
// Length 0 when `text` is empty or starts with no such sequence.
struct Utf8Sequence {
  std::size_t length = 0;
  char32_t codePoint = 0;
};
[[nodiscard]] Utf8Sequence NextUtf8(std::string_view text);

// Whether all of `text` is well-formed UTF-8 (NextUtf8 one sequence after another).
[[nodiscard]] bool IsUtf8(std::string_view text);

}  // namespace ovrin::unicode
