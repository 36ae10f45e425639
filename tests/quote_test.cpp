#include "ovrin/report/quote.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "ovrin/platform/unicode.hpp"
#include "test_text.hpp"

namespace {

using ovrin::report::Quote;
using ovrin::testing::EncodeUtf8;

// "C3 A9" -> the two bytes C3 A9.
std::string FromHex(std::string_view hex) {
  std::istringstream in{std::string(hex)};
  std::string bytes;
  unsigned value;
  while (in >> std::hex >> value) bytes += static_cast<char>(value);
  return bytes;
}

TEST(Quote, ShortTexts) {
  struct Case {
    const char* bytes;
    std::string inner;  // what stands between the two double quotes
  };
  const Case cases[] = {
      {"", ""},
      {"41 42 43", "ABC"},
      {"20 7E", " ~"},
      {"22", R"(\")"},
      {"5C", R"(\\)"},
      {"0A", R"(\n)"},
      {"07 08 0C 0D 09 0B", R"(\a\b\f\r\t\v)"},
      {"00", R"(\x00)"},
      {"1B", R"(\x1b)"},
      {"1F", R"(\x1f)"},
      {"7F", R"(\x7f)"},
      {"80", R"(\x80)"},
      {"FF", R"(\xff)"},
      {"C3 A9", "\xC3\xA9"},
      {"C2 A1", "\xC2\xA1"},
      {"C2 A0", R"(\u00a0)"},
      {"C2 AD", R"(\u00ad)"},
      {"C2 85", R"(\u0085)"},
      {"D8 80", R"(\u0600)"},
      {"E2 80 8B", R"(\u200b)"},
      {"E2 80 A8", R"(\u2028)"},
      {"E2 80 A9", R"(\u2029)"},
      {"E4 B8 80", "\xE4\xB8\x80"},
      {"EE 80 80", R"(\ue000)"},
      {"EF BF BD", "\xEF\xBF\xBD"},
      {"E2 BF BC", R"(\u2ffc)"},  // assigned only in later versions
      {"ED 9F BF", R"(\ud7ff)"},  // last code point before the surrogates, unassigned
      {"ED A0 80", R"(\xed\xa0\x80)"},
      {"C0 80", R"(\xc0\x80)"},
      {"C1 BF", R"(\xc1\xbf)"},
      {"E0 9F BF", R"(\xe0\x9f\xbf)"},
      {"F0 8F BF BF", R"(\xf0\x8f\xbf\xbf)"},
      {"F4 90 80 80", R"(\xf4\x90\x80\x80)"},
      {"F5 80 80 80", R"(\xf5\x80\x80\x80)"},
      {"C3 28", R"(\xc3()"},
      {"E2 82", R"(\xe2\x82)"},
      {"E2 82 41", R"(\xe2\x82A)"},
      {"F0 9F 98", R"(\xf0\x9f\x98)"},
      {"F0 9F 98 80", "\xF0\x9F\x98\x80"},
      {"F0 9F AB A8", "\xF0\x9F\xAB\xA8"},  // new in 15.0
      {"F3 A0 80 81", R"(\U000e0001)"},
      {"F4 8F BF BF", R"(\U0010ffff)"},
      {"41 00 C3 A9 22 FF 0A", "A\\x00\xC3\xA9\\\"\\xff\\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(FromHex(c.bytes)), "\"" + c.inner + "\"") << "bytes: " << c.bytes;
  }
}

// The code point of the UTF-8 sequence at `s[i]`, computed from the bit layout and then checked
// against the limits of each length, and its length.
struct Decoded {
  char32_t cp;
  std::size_t length;
};
std::optional<Decoded> DecodeUtf8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return Decoded{b0, 1};
  const std::size_t length = b0 >= 0xF8 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (length == 0 || i + length > s.size()) return std::nullopt;
  char32_t cp = b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{cp, length};
}

// Reads `quoted` back into the original bytes, failing the test on any element that is not in
// its one right form: an escape where the character is printable, a raw character that is not,
// a longer escape than needed, \x for a byte that starts a valid sequence, or upper-case hex.
void ExpectCanonicalRoundTrip(const std::string& original, const std::string& quoted) {
  ASSERT_GE(quoted.size(), 2u);
  ASSERT_EQ(quoted.front(), '"');
  ASSERT_EQ(quoted.back(), '"');
  const std::string_view body(quoted.data() + 1, quoted.size() - 2);
  std::string decoded;
  const auto hex = [&](std::size_t at, std::size_t digits) -> std::optional<std::uint32_t> {
    if (at + digits > body.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      const char c = body[at + k];
      if (c >= '0' && c <= '9') {
        value = value * 16 + (c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value = value * 16 + (c - 'a' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  };
  std::size_t i = 0;
  while (i < body.size()) {
    const auto c = static_cast<unsigned char>(body[i]);
    ASSERT_FALSE(c < 0x20 || c == 0x7F) << "raw control byte at " << i;
    ASSERT_NE(c, '"') << "unescaped quote at " << i;
    if (c != '\\') {
      const auto d = DecodeUtf8(body, i);
      ASSERT_TRUE(d.has_value()) << "raw invalid UTF-8 at " << i;
      ASSERT_TRUE(ovrin::unicode::IsPrintable(d->cp))
          << "raw non-printable U+" << std::hex << static_cast<unsigned long>(d->cp);
      decoded.append(body.substr(i, d->length));
      i += d->length;
      continue;
    }
    ASSERT_LT(i + 1, body.size()) << "lone backslash at the end";
    const char kind = body[i + 1];
    const std::string_view simple = "\"\\abfnrtv";
    const std::string_view simple_bytes = "\"\\\a\b\f\n\r\t\v";
    if (const std::size_t k = simple.find(kind); k != std::string_view::npos) {
      decoded += simple_bytes[k];
      i += 2;
      continue;
    }
    const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    ASSERT_NE(digits, 0u) << "unknown escape \\" << kind;
    const auto value = hex(i + 2, digits);
    ASSERT_TRUE(value.has_value()) << "bad hex digits after \\" << kind << " at " << i;
    if (kind == 'x') {
      const std::size_t at = decoded.size();  // the same position in the original
      decoded += static_cast<char>(*value);
      if (*value < 0x80) {
        const bool plain_control =
            *value < 0x20 && simple_bytes.find(static_cast<char>(*value)) == std::string_view::npos;
        EXPECT_TRUE(plain_control || *value == 0x7F) << "needless \\x" << std::hex << *value;
      } else {
        EXPECT_FALSE(DecodeUtf8(original, at).has_value())
            << "\\x for a byte that starts a valid sequence at " << at;
      }
    } else {
      const char32_t cp = *value;
      EXPECT_TRUE(DecodeUtf8(EncodeUtf8(cp), 0).has_value()) << "escape of a non-character";
      EXPECT_FALSE(ovrin::unicode::IsPrintable(cp)) << "needless escape of a printable";
      EXPECT_GE(cp, 0x80u) << "\\" << kind << " for an ASCII character";
      EXPECT_EQ(kind == 'U', cp >= 0x10000) << "wrong escape width";
      decoded += EncodeUtf8(cp);
    }
    i += 2 + digits;
  }
  EXPECT_EQ(decoded, original);
}

// Random texts mixing stray bytes, well-formed characters of every length (among them the
// line separators), and sequences cut short.
TEST(Quote, RoundTripsRandomBytesInCanonicalForm) {
  std::mt19937 rng(20230915);
  const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const auto random_char = [&]() -> char32_t {
    static constexpr char32_t kNotable[] = {0x85, 0xA0, 0xAD, 0x2028, 0x2029, 0xFEFF, 0xE0001};
    switch (below(5)) {
      case 0:
        return kNotable[below(std::size(kNotable))];
      case 1:
        return 0x80 + below(0x800 - 0x80);
      case 2: {
        const char32_t cp = 0x800 + below(0x10000 - 0x800);
        return cp >= 0xD800 && cp <= 0xDFFF ? cp - 0x800 : cp;
      }
      default:
        return 0x10000 + below(0x110000 - 0x10000);
    }
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::uint32_t pieces = below(24);
    for (std::uint32_t p = 0; p < pieces; ++p) {
      switch (below(4)) {
        case 0:
          text += static_cast<char>(below(256));
          break;
        case 1:
          text += static_cast<char>(below(128));
          break;
        case 2:
          text += EncodeUtf8(random_char());
          break;
        default: {
          const std::string whole = EncodeUtf8(random_char());
          text += whole.substr(0, 1 + below(whole.size() - 1));
        }
      }
    }
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ExpectCanonicalRoundTrip(text, Quote(text));
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

}  // namespace
