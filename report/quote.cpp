#include "ovrin/report/quote.hpp"

#include <cstddef>
#include <cstdint>

#include "ovrin/platform/unicode.hpp"

namespace ovrin::report {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// The controls that have a letter escape, and their letters.
constexpr std::string_view kLetterControls = "\a\b\f\n\r\t\v";
constexpr std::string_view kLetters = "abfnrtv";

void AppendHex(std::string& out, char kind, std::uint32_t value, int digits) {
  out += '\\';
  out += kind;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xF];
  }
}

// The letter of a control's short escape, or 0 when it has none.
char EscapeLetter(char32_t cp) {
  if (cp == 0 || cp >= 0x20) return '\0';
  const std::size_t i = kLetterControls.find(static_cast<char>(cp));
  return i == std::string_view::npos ? '\0' : kLetters[i];
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const auto [n, cp] = unicode::NextUtf8(text);
    if (n == 0) {
      AppendHex(out, 'x', static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (cp == U'"' || cp == U'\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (unicode::IsPrintable(cp)) {
      out.append(text.substr(0, n));
    } else if (const char letter = EscapeLetter(cp); letter != '\0') {
      out += '\\';
      out += letter;
    } else if (cp < 0x20 || cp == 0x7F) {
      AppendHex(out, 'x', cp, 2);
    } else if (cp < 0x10000) {
      AppendHex(out, 'u', cp, 4);
    } else {
      AppendHex(out, 'U', cp, 8);
    }
    text.remove_prefix(n);
  }
  out += '"';
  return out;
}

}  // namespace ovrin::report
