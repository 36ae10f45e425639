// The strict reader of both versions' JSON lines, and the record's line, which the versions share
// but for the version number. A line is read field by field in the one order the writer emits:
// no whitespace, no other key order, no other spelling of a number, no upper-case hexadecimal, no
// escapes, nothing after the closing brace, so that every accepted line has one byte form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boxproof/internal.hpp"
#include "ovrin/boxproof/boxproof.hpp"

namespace ovrin::boxproof::detail {

// A cursor over the line; every read either consumes what it expects or fails.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool Literal(std::string_view literal);

  // 0|-?[1-9][0-9]{0,17}: at most 18 digits, so every value fits in 64 bits. For public
  // integers: it stops at the first character that is no digit, so its time tells how many
  // there are.
  std::optional<std::int64_t> Integer();

  // Lower-case hexadecimal up to the next quote: an even number of digits, at most `limit` bytes.
  std::optional<std::vector<std::uint8_t>> Hex(std::size_t limit = SIZE_MAX);

  // Exactly out.size() bytes of lower-case hexadecimal, which may be a secret's: every digit is
  // read, and only the verdict is made public.
  bool Fixed(std::span<std::uint8_t> out);

  // The characters of a JSON string without escapes (printable ASCII other than a quote or a
  // backslash), up to the next quote.
  std::optional<std::string_view> Word();

  [[nodiscard]] bool AtEnd() const { return pos_ == text_.size(); }

  // What is left of the line, for a field read by other means, and the step past it.
  [[nodiscard]] std::string_view Rest() const { return text_.substr(pos_); }
  void Skip(std::size_t count) { pos_ += count; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// What tells one version's lines from the other's: the number in their head, how a line not of
// the expected form is named, and how one of another version or kind is.
struct LineForm {
  std::int64_t version;
  std::string_view malformed;
  std::string (*otherVersion)(std::int64_t version, std::string_view kind,
                              std::string_view expected);
};

[[nodiscard]] std::unexpected<BoxError> Malformed(const LineForm& form, std::string_view what);

// The head shared by every kind: {"version":N,"kind":"K". Read whole before it is judged, so that
// a line of another version or kind is named as such, whatever follows, and a head that is not
// one is Format.
[[nodiscard]] BoxStatus ReadHead(LineReader& in, const LineForm& form, std::string_view kind);

[[nodiscard]] bool IntegerField(LineReader& in, std::string_view key, std::int64_t& out);
[[nodiscard]] bool FixedField(LineReader& in, std::string_view key, std::span<std::uint8_t> out);
[[nodiscard]] bool HexField(LineReader& in, std::string_view key, std::vector<std::uint8_t>& out,
                            std::size_t limit = SIZE_MAX);

// The record's public fields, as both versions hold them.
struct RecordFields {
  Bytes32& publicKey;
  std::vector<std::uint8_t>& context;
  Box& box;
  Bytes32& latCommitment;
  Bytes32& lonCommitment;
  std::vector<std::uint8_t>& proof;
};

[[nodiscard]] std::string RecordLine(std::int64_t version, const Bytes32& publicKey,
                                     std::span<const std::uint8_t> context, const Box& box,
                                     const Bytes32& latCommitment, const Bytes32& lonCommitment,
                                     std::span<const std::uint8_t> proof);
[[nodiscard]] BoxStatus ReadRecordLine(std::string_view line, const LineForm& form,
                                       const RecordFields& out);

}  // namespace ovrin::boxproof::detail
