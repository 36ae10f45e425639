#include "tool/values.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

namespace ovrin::tool {
namespace {

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted.append(text).append("\"");
  return quoted;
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

std::string Shown(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return {buffer, end};
}

}  // namespace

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
  if (!(*value > 0)) return Fail(Shown(*value) + " is not greater than zero");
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

}  // namespace ovrin::tool
