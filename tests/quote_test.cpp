#include "ovrin/report/quote.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "test_text.hpp"

namespace {

using ovrin::report::Quote;
using ovrin::testing::EncodeUtf8;
using ovrin::testing::Unquote;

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

void ExpectCanonicalRoundTrip(const std::string& original, const std::string& quoted) {
  const auto decoded = Unquote(quoted);
  ASSERT_TRUE(decoded.has_value()) << decoded.error() << " in " << quoted;
  EXPECT_EQ(*decoded, original);
}

// The round trips are only as strong as the decoder's refusals.
TEST(Quote, DecoderRefusesEveryNonCanonicalForm) {
  const char* const refused[] = {
      R"(abc)",          R"("abc)",         "\"\n\"",        "\"\x7f\"",     "\"\xff\"",
      R"("\")",          R"("\q")",         R"("\x4")",      R"("\xFF")",    R"("\x41")",
      R"("\x0a")",       R"("\x7f\x22")",   R"("\u00e9")",   R"("\u0041")",  R"("\ud800")",
      R"("\U00000085")", R"("\U00110000")", R"("\xc3\xa9")", "\"\xC2\x85\"", "\"\xE2\x80\xA8\"",
      R"(""")",
  };
  for (const char* quoted : refused) {
    EXPECT_FALSE(Unquote(quoted).has_value()) << quoted;
  }
  EXPECT_EQ(Unquote(R"("\x7f\xff\u0085\U000e0001A")"),
            "\x7F\xFF\xC2\x85\xF3\xA0\x80\x81"
            "A");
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
