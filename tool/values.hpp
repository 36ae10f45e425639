// The tool's reading of values given by people: strict numbers with the ranges a coordinate and
// the tool's settings may take. The library converts any double; these checks speak to people.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ovrin/common/latlon.hpp"
#include "ovrin/error.hpp"

namespace ovrin::tool {

// A field of the input as a message shows it: its first 40 characters, double-quoted with
// control characters, NULs and bytes that are not UTF-8 escaped (report::Quote), and "…" after
// the closing quote when there was more. Nothing past the cut is looked at.
[[nodiscard]] std::string Quoted(std::string_view field);

// `message` with control characters and bytes that are not UTF-8 escaped as Quote escapes them
// and the rest as it is: what the tool writes on standard error, whatever the input held.
[[nodiscard]] std::string Printable(std::string_view message);

// A decimal number and nothing else: an optional sign, digits with an optional fraction, an
// optional exponent. No blanks, no hexadecimal, no "nan" or "inf"; a value that overflows a
// double is refused too.
[[nodiscard]] Result<double> ParseNumber(std::string_view text);

// Numbers within the library's ranges (CheckLatitude, CheckLongitude).
[[nodiscard]] Result<double> ParseLatitude(std::string_view text);
[[nodiscard]] Result<double> ParseLongitude(std::string_view text);

// A grid precision in metres that the library's CheckPrecision takes: greater than zero, and
// large enough that every coordinate's cell indices fit in 64 bits (about 2.2e-12 m).
[[nodiscard]] Result<double> ParsePrecision(std::string_view text);

// --jobs: threads, 1 ... kMaxJobs. The runner starts no more of them than there are items, so
// that nothing else needs to bound them.
[[nodiscard]] Result<unsigned> ParseJobs(std::string_view text);

// A decimal integer (optional sign, digits) within [min, max].
[[nodiscard]] Result<std::int64_t> ParseInteger(std::string_view text, std::int64_t min,
                                                std::int64_t max);

}  // namespace ovrin::tool
