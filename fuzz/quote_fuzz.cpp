// The quoted form of any bytes is one line of valid UTF-8 that the tests' own decoder reads back,
// as the one canonical form, to exactly those bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "../tests/test_text.hpp"
#include "fuzz_check.hpp"
#include "ovrin/report/quote.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ovrin::fuzz::Require;
  using ovrin::fuzz::Violated;
  const std::span<const std::uint8_t> input(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string quoted = ovrin::report::Quote(text);

  for (std::size_t i = 0; i < quoted.size();) {
    const auto decoded = ovrin::testing::DecodeUtf8(quoted, i);
    if (!decoded) Violated("output is not valid UTF-8 at byte " + std::to_string(i), input);
    switch (decoded->cp) {
      case U'\n':
      case U'\r':
      case U'\v':
      case U'\f':
      case U'\u0085':
      case U'\u2028':
      case U'\u2029':
        Violated("raw line-breaking character in the output at byte " + std::to_string(i), input);
      default:
        break;
    }
    i += decoded->length;
  }

  const auto unquoted = ovrin::testing::Unquote(quoted);
  if (!unquoted) Violated("output is not canonical: " + unquoted.error(), input);
  Require(*unquoted == text, "output decodes to other bytes", input);
  return 0;
}
