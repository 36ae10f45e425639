#include "boxproof/line_reader.hpp"

#include <charconv>

#include "boxproof/digits.hpp"

namespace ovrin::boxproof::detail {

bool LineReader::Literal(std::string_view literal) {
  if (!text_.substr(pos_).starts_with(literal)) return false;
  pos_ += literal.size();
  return true;
}

std::optional<std::int64_t> LineReader::Integer() {
  const std::size_t start = pos_;
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  const std::size_t first = pos_;
  while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
  const std::size_t digits = pos_ - first;
  if (digits == 0 || digits > 18) return std::nullopt;
  if (text_[first] == '0' && (digits > 1 || first != start)) return std::nullopt;  // 01, -0
  std::int64_t value = 0;
  std::from_chars(text_.data() + start, text_.data() + pos_, value);
  return value;
}

std::optional<std::vector<std::uint8_t>> LineReader::Hex(std::size_t limit) {
  const std::size_t end = text_.find('"', pos_);
  if (end == std::string_view::npos || (end - pos_) % 2 != 0 || (end - pos_) / 2 > limit) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out((end - pos_) / 2);
  if (!HexDecode(text_.data() + pos_, out)) return std::nullopt;
  pos_ = end;
  return out;
}

bool LineReader::Fixed(std::span<std::uint8_t> out) {
  if (text_.size() - pos_ < 2 * out.size() || !HexDecode(text_.data() + pos_, out)) return false;
  pos_ += 2 * out.size();
  return true;
}

std::optional<std::string_view> LineReader::Word() {
  const std::size_t start = pos_;
  while (pos_ < text_.size() && text_[pos_] != '"') {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
    ++pos_;
  }
  return text_.substr(start, pos_ - start);
}

std::unexpected<BoxError> Malformed(const LineForm& form, std::string_view what) {
  return Refuse(Reason::Format, std::string(form.malformed) + std::string(what));
}

BoxStatus ReadHead(LineReader& in, const LineForm& form, std::string_view kind) {
  if (!in.Literal(R"({"version":)")) return Malformed(form, "no \"version\" first");
  const auto version = in.Integer();
  if (!version) return Malformed(form, "bad \"version\"");
  if (!in.Literal(R"(,"kind":")")) return Malformed(form, "no \"kind\" second");
  const auto word = in.Word();
  if (!word || !in.Literal("\"")) return Malformed(form, "bad \"kind\"");
  if (*version != form.version || *word != kind) {
    return Refuse(Reason::Version, form.otherVersion(*version, *word, kind));
  }
  return {};
}

bool IntegerField(LineReader& in, std::string_view key, std::int64_t& out) {
  if (!in.Literal(key)) return false;
  const auto value = in.Integer();
  if (!value) return false;
  out = *value;
  return true;
}

bool FixedField(LineReader& in, std::string_view key, std::span<std::uint8_t> out) {
  return in.Literal(key) && in.Fixed(out) && in.Literal("\"");
}

bool HexField(LineReader& in, std::string_view key, std::vector<std::uint8_t>& out,
              std::size_t limit) {
  if (!in.Literal(key)) return false;
  auto bytes = in.Hex(limit);
  if (!bytes || !in.Literal("\"")) return false;
  out = std::move(*bytes);
  return true;
}

namespace {

void AppendHex(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  HexEncode(bytes, out.data() + at);
}

void AppendInt(std::string& out, std::int64_t value) { out.append(std::to_string(value)); }

}  // namespace

std::string RecordLine(std::int64_t version, const Bytes32& publicKey,
                       std::span<const std::uint8_t> context, const Box& box,
                       const Bytes32& latCommitment, const Bytes32& lonCommitment,
                       std::span<const std::uint8_t> proof) {
  std::string out;
  out.reserve(320 + 2 * (context.size() + proof.size()));
  out.append(R"({"version":)");
  AppendInt(out, version);
  out.append(R"(,"kind":"box","publicKey":")");
  AppendHex(out, publicKey);
  out.append(R"(","context":")");
  AppendHex(out, context);
  out.append(R"(","latMin":)");
  AppendInt(out, box.latMin);
  out.append(R"(,"latMax":)");
  AppendInt(out, box.latMax);
  out.append(R"(,"lonMin":)");
  AppendInt(out, box.lonMin);
  out.append(R"(,"lonMax":)");
  AppendInt(out, box.lonMax);
  out.append(R"(,"latCommitment":")");
  AppendHex(out, latCommitment);
  out.append(R"(","lonCommitment":")");
  AppendHex(out, lonCommitment);
  out.append(R"(","proof":")");
  AppendHex(out, proof);
  out.append(R"("})");
  return out;
}

BoxStatus ReadRecordLine(std::string_view line, const LineForm& form, const RecordFields& out) {
  LineReader in(line);
  if (auto head = ReadHead(in, form, "box"); !head) return head;
  if (!FixedField(in, R"(,"publicKey":")", out.publicKey)) {
    return Malformed(form, "bad \"publicKey\"");
  }
  if (!HexField(in, R"(,"context":")", out.context)) return Malformed(form, "bad \"context\"");
  if (!IntegerField(in, R"(,"latMin":)", out.box.latMin)) return Malformed(form, "bad \"latMin\"");
  if (!IntegerField(in, R"(,"latMax":)", out.box.latMax)) return Malformed(form, "bad \"latMax\"");
  if (!IntegerField(in, R"(,"lonMin":)", out.box.lonMin)) return Malformed(form, "bad \"lonMin\"");
  if (!IntegerField(in, R"(,"lonMax":)", out.box.lonMax)) return Malformed(form, "bad \"lonMax\"");
  if (!FixedField(in, R"(,"latCommitment":")", out.latCommitment)) {
    return Malformed(form, "bad \"latCommitment\"");
  }
  if (!FixedField(in, R"(,"lonCommitment":")", out.lonCommitment)) {
    return Malformed(form, "bad \"lonCommitment\"");
  }
  if (!HexField(in, R"(,"proof":")", out.proof)) return Malformed(form, "bad \"proof\"");
  if (!in.Literal("}") || !in.AtEnd()) return Malformed(form, "not one object ending the line");
  return {};
}

}  // namespace ovrin::boxproof::detail
