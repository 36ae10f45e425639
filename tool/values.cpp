#include "tool/values.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

#include "ovrin/common/batch.hpp"
#include "ovrin/common/latlon.hpp"
#include "ovrin/report/quote.hpp"

namespace ovrin::tool {
namespace {

constexpr std::size_t kShownCharacters = 40;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the character at the start of `text` as far as cutting goes: a byte and the
// continuation bytes after it, at most four bytes in all. Quote tells valid sequences from
// invalid ones; this only keeps a character whole and a cut bounded.
std::size_t CharacterLength(std::string_view text) {
  std::size_t n = 1;
  while (n < 4 && n < text.size() && IsContinuation(static_cast<unsigned char>(text[n]))) ++n;
  return n;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, digits, optional fraction, optional exponent: what from_chars would read
// besides, such as "nan", "inf" or "1e", is refused before it gets there.
bool IsDecimal(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

}  // namespace

std::string Quoted(std::string_view field) {
  std::size_t cut = 0;
  for (std::size_t shown = 0; shown < kShownCharacters && cut < field.size(); ++shown) {
    cut += CharacterLength(field.substr(cut));
  }
  std::string quoted = report::Quote(field.substr(0, cut));
  if (cut < field.size()) quoted += "\u2026";
  return quoted;
}

std::string Printable(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  while (!message.empty()) {
    const std::size_t n = CharacterLength(message);
    const std::string_view character = message.substr(0, n);
    if (n == 1 && character[0] >= 0x20 && character[0] < 0x7F) {
      out += character[0];
    } else {
      const std::string quoted = report::Quote(character);
      out.append(quoted, 1, quoted.size() - 2);
    }
    message.remove_prefix(n);
  }
  return out;
}

Result<double> ParseNumber(std::string_view text) {
  if (text.empty()) return Fail("empty value");
  if (!IsDecimal(text)) return Fail(Quoted(text) + " is not a decimal number");
  // from_chars takes no plus sign.
  const std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Overflow and underflow alike; strtod tells them apart, giving an infinity for the first.
    value = std::strtod(std::string(digits).c_str(), nullptr);
    if (std::isinf(value)) return Fail(Quoted(text) + " is out of range");
  } else if (error != std::errc() || end != digits.data() + digits.size()) {
    return Fail(Quoted(text) + " is not a decimal number");
  }
  return value;
}

Result<double> ParseLatitude(std::string_view text) {
  auto value = ParseNumber(text);
  if (!value) return value;
  if (auto range = CheckLatitude(*value); !range) return std::unexpected(range.error());
  return value;
}

Result<double> ParseLongitude(std::string_view text) {
  auto value = ParseNumber(text);
  if (!value) return value;
  if (auto range = CheckLongitude(*value); !range) return std::unexpected(range.error());
  return value;
}

Result<double> ParsePrecision(std::string_view text) {
  auto value = ParseNumber(text);
  if (!value) return value;
  if (auto checked = CheckPrecision(*value); !checked) return std::unexpected(checked.error());
  return value;
}

Result<std::int64_t> ParseInteger(std::string_view text, std::int64_t min, std::int64_t max) {
  if (text.empty()) return Fail("empty value");
  const std::size_t sign = text.front() == '+' || text.front() == '-' ? 1 : 0;
  bool whole = text.size() > sign;
  for (const char c : text.substr(sign)) whole &= IsDigit(c);
  if (!whole) return Fail(Quoted(text) + " is not a whole number");
  const std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  std::int64_t value = 0;
  const auto error = std::from_chars(digits.data(), digits.data() + digits.size(), value).ec;
  // A value beyond 64 bits is beyond the range on the side of its sign.
  const bool negative = text.front() == '-';
  if ((error != std::errc() && negative) || (error == std::errc() && value < min)) {
    return Fail(Quoted(text) + " is less than " + std::to_string(min));
  }
  if (error != std::errc() || value > max) {
    return Fail(Quoted(text) + " is more than " + std::to_string(max));
  }
  return value;
}

Result<unsigned> ParseJobs(std::string_view text) {
  auto jobs = ParseInteger(text, 1, kMaxJobs);
  if (!jobs) return std::unexpected(jobs.error());
  return static_cast<unsigned>(*jobs);
}

}  // namespace ovrin::tool
