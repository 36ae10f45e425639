// One JSON object read from a line without building it: only the top-level members a caller
// asks for are kept, so that what any line costs is bounded by its length.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "ovrin/error.hpp"

namespace ovrin::tool {

// Objects and arrays nested deeper than this are refused; a coordinate or a record needs one.
inline constexpr std::size_t kMaxJsonDepth = 64;

// A top-level member asked for, and what the object held for it.
struct JsonMember {
  enum class Kind { kAbsent, kNumber, kString, kOther };
  std::string_view key;
  Kind kind = Kind::kAbsent;
  double number = 0;   // a number's value, as a double
  std::string text{};  // a string's value
};

// Reads `text` as one JSON object, blanks around it allowed, and fills in `members`. Refused:
// a text that does not start with "{" ("not a JSON object"), and, with the column where it
// starts, what the parser finds wrong (its reason, with the input quoted as Quoted shows it), a
// number beyond a double ("out of range"), a key given twice in one object, and nesting deeper
// than kMaxJsonDepth.
[[nodiscard]] Status ReadJsonObject(std::string_view text, std::span<JsonMember> members);

}  // namespace ovrin::tool
