// Decimal degrees read exactly as integers of micro-degrees (1e-6 degree), the unit of the location
// box proofs: the digits are taken one by one, never through binary arithmetic, so "48.8566" is
// 48 856 600 and not a neighbour. A double is read as the decimal that names it (see below).
#pragma once

#include <cstdint>
#include <string_view>

#include "ovrin/error.hpp"

namespace ovrin::boxproof {

// Both text readers take the same time for every text of one length: no branch and no memory
// address depends on its characters, so a coordinate to prove can be read as a secret. Only the
// verdict (the value taken, or which refusal) is public.
//
// Box edges: an optional sign, digits with an optional fraction of at most six digits (".5" and
// "5." count), within [-limit, limit] micro-degrees. No blanks, no exponent. The error's message
// is a phrase about the value that leaves the text out ("has more than six decimals"), so that a
// caller decides whether to show it.
[[nodiscard]] Result<std::int64_t> ParseExactMicrodegrees(std::string_view text,
                                                          std::int64_t limit);

// Coordinates: the same grammar with any number of decimals, rounded to the nearest
// micro-degree (halves away from zero). The value as written must lie within [-limit, limit]:
// 90.0000004 is refused although it would round to 90.
[[nodiscard]] Result<std::int64_t> ParseRoundedMicrodegrees(std::string_view text,
                                                            std::int64_t limit);

// The same rules for a double, read as the shortest decimal that converts back to it (in fixed
// notation: the digits that std::to_chars and Python's repr print, so 48.81 is "48.81" and not
// the binary fraction it holds). So a program that passes a double takes the value its user
// wrote, as the tool takes the text. NaN and the infinities are refused ("is not finite"). Unlike
// the text readers, these are not constant time: the shortest decimal of a double is found by code
// that branches on its digits.
[[nodiscard]] Result<std::int64_t> ExactMicrodegrees(double degrees, std::int64_t limit);
[[nodiscard]] Result<std::int64_t> RoundedMicrodegrees(double degrees, std::int64_t limit);

// The double nearest to `microdegrees` / 1e6. Its shortest decimal is the micro-degrees' own
// ("48.8584" for 48 858 400), so ExactMicrodegrees gives them back.
[[nodiscard]] double Degrees(std::int64_t microdegrees);

}  // namespace ovrin::boxproof
