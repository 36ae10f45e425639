// The tool's reading of values given by people: strict numbers with the ranges a coordinate and
// the tool's settings may take. The library converts any double; these checks speak to people.
#pragma once

#include <cstdint>
#include <string_view>

#include "ovrin/common/latlon.hpp"
#include "ovrin/error.hpp"

namespace ovrin::tool {

// A decimal number and nothing else: an optional sign, digits with an optional fraction, an
// optional exponent. No blanks, no hexadecimal, no "nan" or "inf"; a value that overflows a
// double is refused too.
[[nodiscard]] Result<double> ParseNumber(std::string_view text);

// Numbers within the library's ranges (CheckLatitude, CheckLongitude).
[[nodiscard]] Result<double> ParseLatitude(std::string_view text);
[[nodiscard]] Result<double> ParseLongitude(std::string_view text);

// A grid precision in metres: a number greater than zero.
[[nodiscard]] Result<double> ParsePrecision(std::string_view text);

// A decimal integer (optional sign, digits) within [min, max].
[[nodiscard]] Result<std::int64_t> ParseInteger(std::string_view text, std::int64_t min,
                                                std::int64_t max);

}  // namespace ovrin::tool
