// One JSON object read from a line by the library's reader (common/json_object), its faults
// worded for people: with the column, and the input quoted as Quoted shows it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "ovrin/common/json_object.hpp"
#include "ovrin/error.hpp"

namespace ovrin::tool {

// Objects and arrays nested deeper than this are refused; a coordinate or a record needs one.
inline constexpr std::size_t kMaxJsonDepth = 64;

using JsonMember = json::Member;

// Reads `text` as one JSON object, blanks around it allowed, and fills in `members`. Refused:
// a text that does not start with "{" ("not a JSON object"), and, with the column where it
// starts, what the parser finds wrong (its reason, with the input quoted as Quoted shows it), a
// number beyond a double ("out of range"), a key given twice in one object, and nesting deeper
// than kMaxJsonDepth.
[[nodiscard]] Status ReadJsonObject(std::string_view text, std::span<JsonMember> members);

// The parser's reason in an exception's text `what`, without its own prefix and position, and
// with the token it read last quoted as Quoted shows it: "syntax error while parsing value -
// invalid literal; last read: \"tru\"".
[[nodiscard]] std::string JsonErrorReason(std::string what, std::string_view lastToken,
                                          std::string_view shownToken);

}  // namespace ovrin::tool
