#include "ovrin/common/record.hpp"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>

#include "ovrin/common/check.hpp"
#include "ovrin/report/report.hpp"

namespace ovrin {
namespace {

constexpr std::size_t kKeyBytes = 32;

constexpr std::span<const std::string_view> kKeys = kRecordKeys;

// "\"name\"", built by appending: g++ 12 misreads `"\"" + std::string(...)` as an overlapping copy.
std::string Quoted(std::string_view name) {
  std::string quoted = "\"";
  quoted.append(name).append("\"");
  return quoted;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsProofHalf(std::string_view half) {
  if (half.empty() || half.size() > kMaxProofDigits) return false;
  for (const char c : half) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

Status CheckProofText(std::string_view proof) {
  const std::size_t bar = proof.find('|');
  if (bar != std::string_view::npos && IsProofHalf(proof.substr(0, bar)) &&
      IsProofHalf(proof.substr(bar + 1))) {
    return {};
  }
  return Fail("expected <r>|<P>, each 1 to " + std::to_string(kMaxProofDigits) +
              " hexadecimal digits");
}

Status CheckKeyBytes(std::string_view name, std::string_view bytes) {
  if (bytes.size() == kKeyBytes) return {};
  return Fail(std::string(name) + ": expected " + std::to_string(kKeyBytes) + " bytes, got " +
              std::to_string(bytes.size()));
}

// JSON's escapes for the characters a string may not hold as they are; the rest is copied.
void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kDigits[static_cast<unsigned char>(c) >> 4];
          out += kDigits[static_cast<unsigned char>(c) & 0x0f];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The parser's reason without its exception prefix, and without the text it read last, which
// can be any amount of the input: the line and column say where it stopped.
std::string Reason(const nlohmann::detail::exception& error) {
  std::string reason = error.what();
  if (const std::size_t close = reason.find("] "); close != std::string::npos) {
    reason.erase(0, close + 2);
  }
  constexpr std::string_view kLastRead = "; last read: '";
  if (const std::size_t at = reason.find(kLastRead); at != std::string::npos) {
    const std::size_t expected = reason.rfind("'; expected");
    const std::size_t end =
        expected != std::string::npos && expected >= at ? expected + 1 : reason.size();
    reason.erase(at, end - at);
  }
  constexpr std::size_t kLongest = 160;
  if (reason.size() > kLongest) {
    reason.resize(kLongest - 3);
    reason += "...";
  }
  return reason;
}

// Reads the record's three strings from the events of the parser, refusing what the record
// cannot be: anything but an object, one of its keys holding anything but a string, and a key
// given twice (where readers could disagree on which one counts).
class RecordReader {
 public:
  using Json = nlohmann::json;

  bool null() { return Scalar(); }
  bool boolean(bool /*value*/) { return Scalar(); }
  bool number_integer(Json::number_integer_t /*value*/) { return Scalar(); }
  bool number_unsigned(Json::number_unsigned_t /*value*/) { return Scalar(); }
  bool number_float(Json::number_float_t /*value*/, const Json::string_t& /*text*/) {
    return Scalar();
  }
  bool binary(Json::binary_t& /*value*/) { return Scalar(); }
  bool string(Json::string_t& value) {
    if (depth_ == 0) return Stop("not a JSON object");
    if (depth_ == 1 && field_) values_[*field_] = std::move(value);
    return true;
  }
  bool start_object(std::size_t /*elements*/) { return Open(true); }
  bool start_array(std::size_t /*elements*/) { return Open(false); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(Json::string_t& name) {
    if (depth_ != 1) return true;
    if (!seen_.insert(name).second) return Stop("duplicate key " + Quoted(name));
    field_.reset();
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (name == kKeys[i]) field_ = i;
    }
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                   const nlohmann::detail::exception& error) {
    return Stop("not a JSON object: " + Reason(error));
  }

  [[nodiscard]] Result<AddressInfo> Record() const {
    if (error_) return Fail(*error_);
    const auto& [publicKey, commitment, proof] = values_;
    if (!publicKey) return Fail("no " + Quoted(kKeys[0]));
    if (!commitment) return Fail("no " + Quoted(kKeys[1]));
    if (!proof) return Fail("no " + Quoted(kKeys[2]));
    auto publicKeyBytes = DecodeHex(*publicKey, kKeyBytes);
    if (!publicKeyBytes) return Wrap(kKeys[0], publicKeyBytes.error());
    auto commitmentBytes = DecodeHex(*commitment, kKeyBytes);
    if (!commitmentBytes) return Wrap(kKeys[1], commitmentBytes.error());
    if (auto checked = CheckProofText(*proof); !checked) return Wrap(kKeys[2], checked.error());
    return AddressInfo{std::move(*publicKeyBytes), std::move(*commitmentBytes), *proof};
  }

 private:
  // A value that is neither a string nor a container, which the record's own keys cannot hold.
  bool Scalar() {
    if (depth_ == 0) return Stop("not a JSON object");
    if (depth_ == 1 && field_) return NotAString(*field_);
    return true;
  }
  bool Open(bool object) {
    if (depth_ == 0 && !object) return Stop("not a JSON object");
    if (depth_ == 1 && field_) return NotAString(*field_);
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }
  bool NotAString(std::size_t field) { return Stop(Quoted(kKeys[field]) + " is not a string"); }
  bool Stop(std::string message) {
    error_ = std::move(message);
    return false;
  }

  std::size_t depth_ = 0;
  // The record key whose value comes next; set by each key of the object, the next value read.
  std::optional<std::size_t> field_;
  std::set<std::string> seen_;
  std::array<std::optional<std::string>, std::size(kRecordKeys)> values_;
  std::optional<std::string> error_;
};

}  // namespace

Status ValidateRecord(const AddressInfo& info) {
  if (auto checked = CheckKeyBytes("public key", info.PublicKey); !checked) return checked;
  if (auto checked = CheckKeyBytes("location commitment", info.LocationCommitment); !checked) {
    return checked;
  }
  if (auto proof = CheckProofText(info.ZKPProof); !proof) return Wrap("zkp proof", proof.error());
  return {};
}

std::string RecordJson(const AddressInfo& info) {
  std::string line;
  line.reserve(64 + 2 * (info.PublicKey.size() + info.LocationCommitment.size()) +
               info.ZKPProof.size());
  line.append("{\"").append(kKeys[0]).append("\":\"").append(report::HexBytes(info.PublicKey));
  line.append("\",\"").append(kKeys[1]).append("\":\"");
  line.append(report::HexBytes(info.LocationCommitment));
  line.append("\",\"").append(kKeys[2]).append("\":");
  AppendJsonString(line, info.ZKPProof);
  line += '}';
  return line;
}

Result<AddressInfo> ParseRecordJson(std::string_view text) {
  RecordReader reader;
  // A parse that stops early has told the reader why.
  (void)nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  return reader.Record();
}

}  // namespace ovrin
