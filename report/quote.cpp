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

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when there is none. The
// byte ranges are those of the RFC 3629 syntax, which leave out overlong forms, surrogates and
// code points above U+10FFFF.
std::size_t SequenceLength(std::string_view s, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto in = [](unsigned char b, unsigned char lo, unsigned char hi) {
    return b >= lo && b <= hi;
  };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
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
    return 0;
  }
  if (s.size() < n || !in(byte(1), lo, hi)) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (!in(byte(i), 0x80, 0xBF)) return 0;
  }
  cp = b0 & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  return n;
}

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
    char32_t cp = 0;
    const std::size_t n = SequenceLength(text, cp);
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
