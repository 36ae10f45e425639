// The record and the opening as one line of JSON each, and their strict parser. The parser reads
// the fixed grammar that the writer emits, field by field in its one order, and nothing else: no
// whitespace, no other key order, no other spelling of a number, no upper-case hexadecimal, no
// escapes, nothing after the closing brace. So every accepted line has one byte form, which a
// general JSON parser could not promise.
#include <sodium.h>

#include <charconv>
#include <optional>

#include "boxproof/digits.hpp"
#include "boxproof/internal.hpp"
#include "ovrin/boxproof/boxproof.hpp"
#include "platform/ct.hpp"
#include "platform/scrub.hpp"

namespace ovrin::boxproof {
namespace {

using detail::Refuse;

// The opening's coordinates, written and read as one field (boxproof/digits.hpp).
constexpr std::string_view kOpeningHead = R"({"version":1,"kind":"box-opening","lat":)";
constexpr std::string_view kLonKey = R"(,"lon":)";
constexpr std::string_view kLatBlindingKey = R"(,"latBlinding":")";
constexpr std::string_view kLonBlindingKey = R"(","lonBlinding":")";
constexpr std::string_view kOpeningEnd = R"("})";
// What follows the coordinates: both blindings and the end, a fixed length.
constexpr std::size_t kOpeningTail =
    kLatBlindingKey.size() + 64 + kLonBlindingKey.size() + 64 + kOpeningEnd.size();

void AppendHex(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  detail::HexEncode(bytes, out.data() + at);
}

// For the record's public integers; the opening's coordinates are a DecimalPair.
void AppendInt(std::string& out, std::int64_t value) { out.append(std::to_string(value)); }

// A cursor over the line; every read either consumes what it expects or fails.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Literal(std::string_view literal) {
    if (!text_.substr(pos_).starts_with(literal)) return false;
    pos_ += literal.size();
    return true;
  }

  // 0|-?[1-9][0-9]{0,17}: at most 18 digits, so every value fits in 64 bits. For the record's
  // public integers: it stops at the first character that is no digit, so its time tells how
  // many there are (an opening's coordinates are read by ReadDecimalPair).
  std::optional<std::int64_t> Integer() {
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

  // Lower-case hexadecimal up to the next quote, an even number of digits.
  std::optional<std::vector<std::uint8_t>> Hex() {
    const std::size_t end = text_.find('"', pos_);
    if (end == std::string_view::npos || (end - pos_) % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out((end - pos_) / 2);
    if (!detail::HexDecode(text_.data() + pos_, out)) return std::nullopt;
    pos_ = end;
    return out;
  }

  // Exactly 32 bytes of lower-case hexadecimal, which may be a secret's: every digit is read.
  bool Hex32(std::array<std::uint8_t, 32>& out) {
    if (text_.size() - pos_ < 64 || !detail::HexDecode(text_.data() + pos_, out)) return false;
    pos_ += 64;
    return true;
  }

  // The opening's coordinates: the field from here up to the fixed-length tail at the end, or to
  // the end of a line too short for it. Consumed once read, when the tail is in place.
  detail::PairRead Coordinates(std::int64_t& lat, std::int64_t& lon) {
    const std::size_t rest = text_.size() - pos_;
    const std::size_t size = rest >= kOpeningTail ? rest - kOpeningTail : rest;
    const detail::PairRead read =
        detail::ReadDecimalPair(text_.substr(pos_, size), kLonKey, lat, lon);
    if (read == detail::PairRead::kRead && OpeningTailInPlace()) pos_ += size;
    return read;
  }

  // Whether the keys of the opening's tail are where the line's length puts them. When they are
  // not, what is wrong cannot be placed without telling where the coordinates end.
  [[nodiscard]] bool OpeningTailInPlace() const {
    if (text_.size() - pos_ < kOpeningTail) return false;
    const std::size_t tail = text_.size() - kOpeningTail;
    const std::size_t lonKey = tail + kLatBlindingKey.size() + 64;
    // The characters compared may be a malformed line's digits: only the verdict is public.
    const int inPlace =
        sodium_memcmp(text_.data() + tail, kLatBlindingKey.data(), kLatBlindingKey.size()) == 0 &&
        sodium_memcmp(text_.data() + lonKey, kLonBlindingKey.data(), kLonBlindingKey.size()) == 0 &&
        sodium_memcmp(text_.data() + text_.size() - kOpeningEnd.size(), kOpeningEnd.data(),
                      kOpeningEnd.size()) == 0;
    return ct::Declassified(inPlace) != 0;
  }

  // The characters of a JSON string without escapes, up to the next quote.
  std::optional<std::string_view> Word() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

  [[nodiscard]] bool AtEnd() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::unexpected<BoxError> Malformed(std::string_view what) {
  return Refuse(Reason::Format, "not a record of the expected form: " + std::string(what));
}

// The head shared by both kinds: {"version":N,"kind":"K". Told apart from the rest so that a
// line of another version or kind is named as such, whatever follows.
BoxStatus ReadHead(Reader& in, std::string_view kind) {
  if (!in.Literal(R"({"version":)")) return Malformed("no \"version\" first");
  const auto version = in.Integer();
  if (!version) return Malformed("bad \"version\"");
  if (!in.Literal(R"(,"kind":")")) return Malformed("no \"kind\" second");
  const auto word = in.Word();
  if (!word || !in.Literal("\"")) return Malformed("bad \"kind\"");
  if (*version != 1 || *word != kind) {
    return Refuse(Reason::Version, "version " + std::to_string(*version) + " of kind \"" +
                                       std::string(*word) + "\", not version 1 of \"" +
                                       std::string(kind) + "\"");
  }
  return {};
}

bool IntegerField(Reader& in, std::string_view key, std::int64_t& out) {
  if (!in.Literal(key)) return false;
  const auto value = in.Integer();
  if (!value) return false;
  out = *value;
  return true;
}

bool Hex32Field(Reader& in, std::string_view key, std::array<std::uint8_t, 32>& out) {
  return in.Literal(key) && in.Hex32(out) && in.Literal("\"");
}

bool HexField(Reader& in, std::string_view key, std::vector<std::uint8_t>& out) {
  if (!in.Literal(key)) return false;
  auto bytes = in.Hex();
  if (!bytes || !in.Literal("\"")) return false;
  out = std::move(*bytes);
  return true;
}

}  // namespace

std::string Record::Serialize() const {
  std::string out;
  out.reserve(300 + 2 * (context.size() + proof.size()));
  out.append(R"({"version":1,"kind":"box","publicKey":")");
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

BoxResult<Record> Record::Parse(std::string_view line) {
  Reader in(line);
  if (auto head = ReadHead(in, "box"); !head) return std::unexpected(head.error());
  Record r;
  if (!Hex32Field(in, R"(,"publicKey":")", r.publicKey)) return Malformed("bad \"publicKey\"");
  if (!HexField(in, R"(,"context":")", r.context)) return Malformed("bad \"context\"");
  if (!IntegerField(in, R"(,"latMin":)", r.box.latMin)) return Malformed("bad \"latMin\"");
  if (!IntegerField(in, R"(,"latMax":)", r.box.latMax)) return Malformed("bad \"latMax\"");
  if (!IntegerField(in, R"(,"lonMin":)", r.box.lonMin)) return Malformed("bad \"lonMin\"");
  if (!IntegerField(in, R"(,"lonMax":)", r.box.lonMax)) return Malformed("bad \"lonMax\"");
  if (!Hex32Field(in, R"(,"latCommitment":")", r.latCommitment)) {
    return Malformed("bad \"latCommitment\"");
  }
  if (!Hex32Field(in, R"(,"lonCommitment":")", r.lonCommitment)) {
    return Malformed("bad \"lonCommitment\"");
  }
  if (!HexField(in, R"(,"proof":")", r.proof)) return Malformed("bad \"proof\"");
  if (!in.Literal("}") || !in.AtEnd()) return Malformed("not one object ending the line");
  return r;
}

Opening::Opening(const Opening& other) : lat(other.lat), lon(other.lon) {
  scrub::Copy(latBlinding.data(), other.latBlinding.data(), latBlinding.size());
  scrub::Copy(lonBlinding.data(), other.lonBlinding.data(), lonBlinding.size());
}

Opening& Opening::operator=(const Opening& other) {
  if (this != &other) {
    lat = other.lat;
    lon = other.lon;
    scrub::Copy(latBlinding.data(), other.latBlinding.data(), latBlinding.size());
    scrub::Copy(lonBlinding.data(), other.lonBlinding.data(), lonBlinding.size());
  }
  return *this;
}

Opening::~Opening() {
  sodium_memzero(&lat, sizeof lat);
  sodium_memzero(&lon, sizeof lon);
  sodium_memzero(latBlinding.data(), latBlinding.size());
  sodium_memzero(lonBlinding.data(), lonBlinding.size());
}

std::string Opening::Serialize() const {
  // Sized once, exactly, so that no copy of the digits is left behind in a buffer given up.
  const detail::DecimalPair coordinates(lat, kLonKey, lon);
  std::string out;
  out.reserve(kOpeningHead.size() + coordinates.Size() + kOpeningTail);
  out.append(kOpeningHead);
  const std::size_t at = out.size();
  out.resize(at + coordinates.Size());
  coordinates.Write(out.data() + at);
  out.append(kLatBlindingKey);
  AppendHex(out, latBlinding);
  out.append(kLonBlindingKey);
  AppendHex(out, lonBlinding);
  out.append(kOpeningEnd);
  return out;
}

BoxResult<Opening> Opening::Parse(std::string_view line) {
  Reader in(line);
  if (auto head = ReadHead(in, "box-opening"); !head) return std::unexpected(head.error());
  Opening o;
  if (!in.Literal(R"(,"lat":)")) return Malformed("bad \"lat\"");
  const detail::PairRead read = in.Coordinates(o.lat, o.lon);
  if (read == detail::PairRead::kBadFirst) return Malformed("bad \"lat\"");
  if (!in.OpeningTailInPlace()) return Malformed("not one object ending the line");
  if (read == detail::PairRead::kBadRest) return Malformed("bad \"lon\"");
  if (!Hex32Field(in, R"(,"latBlinding":")", o.latBlinding)) {
    return Malformed("bad \"latBlinding\"");
  }
  if (!Hex32Field(in, R"(,"lonBlinding":")", o.lonBlinding)) {
    return Malformed("bad \"lonBlinding\"");
  }
  if (!in.Literal("}") || !in.AtEnd()) return Malformed("not one object ending the line");
  return o;
}

BoxResult<Blindings> Opening::GetBlindings() const {
  const ristretto255::Group group;
  auto lat = group.CanonicalScalar(latBlinding);
  auto lon = group.CanonicalScalar(lonBlinding);
  if (!lat || !lon) return Refuse(Reason::Scalar, "a blinding is not below the group order");
  return Blindings{*lat, *lon};
}

}  // namespace ovrin::boxproof
