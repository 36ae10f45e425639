// Unicode 15.0.0 general categories, as far as the printable-character rule needs them.
#pragma once

namespace ovrin::unicode {

// The Unicode version the table was generated from.
inline constexpr const char* kVersion = "15.0.0";

// True when `cp` is printable: U+0020..U+007E, U+00A1..U+00FF except U+00AD, and above U+00FF
// every code point whose general category is a letter, mark, number, punctuation or symbol.
bool IsPrintable(char32_t cp);

}  // namespace ovrin::unicode
