#include "ovrin/boxproof/microdegrees.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace ovrin::boxproof {
namespace {

constexpr std::int64_t kPerDegree = 1'000'000;
constexpr int kDecimals = 6;
// Whole degrees beyond this are out of every range; counting stops there, so that no run of
// digits overflows.
constexpr std::int64_t kDegreesCap = 1'000'000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value as micro-degrees truncated towards zero, with what the dropped digits held.
struct Decimal {
  bool negative = false;
  std::int64_t magnitude = 0;  // whole micro-degrees, capped
  int decimals = 0;            // fraction digits as written
  int firstDropped = 0;        // the seventh fraction digit, 0 when there is none
  bool dropped = false;        // some digit past the sixth is not zero
};

Result<Decimal> Read(std::string_view text) {
  if (text.empty()) return Fail("is empty");
  Decimal d;
  std::size_t i = 0;
  if (text[i] == '+' || text[i] == '-') d.negative = text[i++] == '-';
  std::int64_t degrees = 0;
  std::size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
    if (degrees < kDegreesCap) degrees = degrees * 10 + (text[i] - '0');
  }
  std::int64_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits, ++d.decimals) {
      const int digit = text[i] - '0';
      if (d.decimals < kDecimals) {
        fraction = fraction * 10 + digit;
      } else {
        if (d.decimals == kDecimals) d.firstDropped = digit;
        d.dropped |= digit != 0;
      }
    }
  }
  if (digits == 0 || i != text.size()) return Fail("is not a decimal number of degrees");
  for (int k = d.decimals; k < kDecimals; ++k) fraction *= 10;
  d.magnitude = degrees * kPerDegree + fraction;
  return d;
}

std::unexpected<Error> Outside(std::int64_t limit) {
  const std::string degrees = std::to_string(limit / kPerDegree);
  return Fail("is outside [-" + degrees + ", " + degrees + "]");
}

// The shortest fixed-notation decimal of a finite double: at most 309 digits before the point
// (DBL_MAX) and 325 after it (the least subnormal), with a sign and the point.
template <class Parse>
Result<std::int64_t> FromDouble(double degrees, std::int64_t limit, const Parse& parse) {
  if (!std::isfinite(degrees)) return Fail("is not finite");
  std::array<char, 640> text{};
  const auto [end, error] =
      std::to_chars(text.data(), text.data() + text.size(), degrees, std::chars_format::fixed);
  if (error != std::errc()) return Fail("is not finite");  // no finite double is longer
  return parse(std::string_view(text.data(), static_cast<std::size_t>(end - text.data())), limit);
}

}  // namespace

Result<std::int64_t> ParseExactMicrodegrees(std::string_view text, std::int64_t limit) {
  auto d = Read(text);
  if (!d) return std::unexpected(d.error());
  if (d->decimals > kDecimals) return Fail("has more than six decimals");
  if (d->magnitude > limit) return Outside(limit);
  return d->negative ? -d->magnitude : d->magnitude;
}

Result<std::int64_t> ParseRoundedMicrodegrees(std::string_view text, std::int64_t limit) {
  auto d = Read(text);
  if (!d) return std::unexpected(d.error());
  if (d->magnitude > limit || (d->magnitude == limit && d->dropped)) return Outside(limit);
  const std::int64_t rounded = d->magnitude + (d->firstDropped >= 5 ? 1 : 0);
  return d->negative ? -rounded : rounded;
}

Result<std::int64_t> ExactMicrodegrees(double degrees, std::int64_t limit) {
  return FromDouble(degrees, limit, ParseExactMicrodegrees);
}

Result<std::int64_t> RoundedMicrodegrees(double degrees, std::int64_t limit) {
  return FromDouble(degrees, limit, ParseRoundedMicrodegrees);
}

double Degrees(std::int64_t microdegrees) {
  return static_cast<double>(microdegrees) / static_cast<double>(kPerDegree);
}

}  // namespace ovrin::boxproof
