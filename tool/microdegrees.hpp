// Decimal degrees read exactly as integers of micro-degrees (1e-6 degree), for the location box
// proofs: the text's digits are taken one by one, never through a double, so "48.8566" is
// 48 856 600 and not a neighbour.
#pragma once

#include <cstdint>
#include <string_view>

#include "ovrin/error.hpp"

namespace ovrin::tool {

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

}  // namespace ovrin::tool
