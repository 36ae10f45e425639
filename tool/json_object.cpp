#include "tool/json_object.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tool/values.hpp"

namespace ovrin::tool {
namespace {

using Json = nlohmann::json;

// Walks the text for the parser and leaves behind how far the parser has read, so that the
// events, which carry no position, can say where they are.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char** reached) : at_(at), reached_(reached) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    *reached_ = ++at_;
    return *this;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** reached_;
};

// The bytes of `text` that end at `end` and that the parser shows as `shown`: it writes each
// byte up to 0x1F as "<U+00XX>" and every other byte as it is. nullopt when they do not match.
std::optional<std::size_t> TokenStart(std::string_view text, std::size_t end,
                                      std::string_view shown) {
  std::size_t at = std::min(end, text.size());
  while (!shown.empty()) {
    if (at == 0) return std::nullopt;
    const auto byte = static_cast<unsigned char>(text[at - 1]);
    if (byte <= 0x1F) {
      char escape[9];
      (void)std::snprintf(escape, sizeof escape, "<U+%.4X>", byte);
      if (!shown.ends_with(escape)) return std::nullopt;
      shown.remove_suffix(8);
    } else {
      if (static_cast<unsigned char>(shown.back()) != byte) return std::nullopt;
      shown.remove_suffix(1);
    }
    --at;
  }
  return at;
}

// The opening quote of the string whose closing quote is at `closing`: the nearest quote before
// it that no odd run of backslashes escapes.
std::size_t StringStart(std::string_view text, std::size_t closing) {
  for (std::size_t at = closing; at-- > 0;) {
    if (text[at] != '"') continue;
    std::size_t backslashes = 0;
    while (backslashes < at && text[at - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at;
  }
  return 0;
}

class Reader final : public nlohmann::json_sax<Json> {
 public:
  Reader(std::string_view text, std::span<JsonMember> members)
      : text_(text), members_(members), reached_(text.data()) {}

  Status Read() {
    const CountingIterator begin(text_.data(), &reached_),
        end(text_.data() + text_.size(), &reached_);
    if (!Json::sax_parse(begin, end, this) && !error_) error_ = Error{"not a JSON object"};
    if (error_) return std::unexpected(*error_);
    return {};
  }

  bool null() override { return Value(); }
  bool boolean(bool /*value*/) override { return Value(); }
  bool number_integer(number_integer_t value) override {
    return Number(static_cast<double>(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Number(static_cast<double>(value));
  }
  bool number_float(number_float_t value, const string_t& /*text*/) override {
    return Number(value);
  }
  bool string(string_t& value) override {
    JsonMember* member = Value();
    if (member != nullptr) {
      member->kind = JsonMember::Kind::kString;
      member->text = std::move(value);
    }
    return true;
  }
  bool binary(binary_t& /*value*/) override { return Value(); }  // not in JSON text

  bool start_object(std::size_t /*elements*/) override { return Open(true); }
  bool key(string_t& key) override {
    if (!levels_.back().insert(key).second) {
      const std::size_t closing = Reached() - 1;
      return Refuse(StringStart(text_, closing) + 1, "duplicate key " + Quoted(key));
    }
    if (levels_.size() == 1) {
      const auto found = std::ranges::find(members_, std::string_view(key), &JsonMember::key);
      pending_ = found == members_.end() ? nullptr : &*found;
    }
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t /*elements*/) override { return Open(false); }
  bool end_array() override { return Close(); }

  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& exception) override {
    const std::optional<std::size_t> start = TokenStart(text_, position, lastToken);
    const std::string token =
        Quoted(start ? text_.substr(*start, std::min(position, text_.size()) - *start)
                     : std::string_view(lastToken));
    // "[json.exception.out_of_range.406] number overflow parsing '1e400'", at the number.
    if (exception.id == 406) {
      return Refuse(start ? *start + 1 : position, token + " is out of range");
    }
    // "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while
    // parsing value - invalid literal; last read: '{"a'; expected ..."
    std::string reason = exception.what();
    if (const std::size_t at = reason.find("column "); at != std::string::npos) {
      reason.erase(0, reason.find(": ", at) + 2);
    } else if (const std::size_t head = reason.find("] "); head != std::string::npos) {
      reason.erase(0, head + 2);
    }
    const std::string shown = "last read: '" + lastToken + "'";
    if (const std::size_t at = reason.find(shown); at != std::string::npos) {
      reason.replace(at, shown.size(), "last read: " + token);
    }
    // The parser's own column: the character at which it gave up, one past the end for an
    // unexpected end.
    return Refuse(position, reason);
  }

 private:
  [[nodiscard]] std::size_t Reached() const {
    return static_cast<std::size_t>(reached_ - text_.data());
  }

  bool Refuse(std::size_t column, const std::string& reason) {
    if (!error_) error_ = Error{"JSON at column " + std::to_string(column) + ": " + reason};
    return false;
  }

  // The member that this value belongs to, if it is a top-level one that was asked for.
  JsonMember* Value() {
    JsonMember* member = levels_.size() == 1 ? std::exchange(pending_, nullptr) : nullptr;
    if (member != nullptr) member->kind = JsonMember::Kind::kOther;
    return member;
  }

  bool Number(double value) {
    JsonMember* member = Value();
    if (member != nullptr) {
      member->kind = JsonMember::Kind::kNumber;
      member->number = value;
    }
    return true;
  }

  bool Open(bool object) {
    if (levels_.empty() && !object) {
      error_ = Error{"not a JSON object"};
      return false;
    }
    (void)Value();
    if (levels_.size() == kMaxJsonDepth) {
      return Refuse(Reached(), "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    levels_.emplace_back();
    return true;
  }

  bool Close() {
    levels_.pop_back();
    return true;
  }

  std::string_view text_;
  std::span<JsonMember> members_;
  const char* reached_;
  // The keys seen in each open object or array (an array's stay empty).
  std::vector<std::unordered_set<std::string>> levels_;
  JsonMember* pending_ = nullptr;
  std::optional<Error> error_;
};

}  // namespace

Status ReadJsonObject(std::string_view text, std::span<JsonMember> members) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos || text[first] != '{') return Fail("not a JSON object");
  for (JsonMember& member : members) member = JsonMember{.key = member.key};
  Reader reader(text, members);
  return reader.Read();
}

}  // namespace ovrin::tool
