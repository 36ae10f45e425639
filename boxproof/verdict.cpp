// The one verdict line of every verifier.
#include "ovrin/boxproof/verdict.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace ovrin::boxproof {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(std::string& out, std::span<const std::uint8_t> bytes) {
  out.push_back('"');
  for (const std::uint8_t b : bytes) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0f]);
  }
  out.push_back('"');
}

// Whether `text` starts with a well-formed UTF-8 sequence (RFC 3629), and in `consumed` its
// length, or that of its longest well-formed prefix: a bad sequence is replaced by one U+FFFD for
// that prefix, as JSON writers that replace do, and the byte that broke it is read again.
bool WellFormed(std::string_view text, std::size_t& consumed) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    consumed = 1;
    return false;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size() || byte(i) < low || byte(i) > high) {
      consumed = i;
      return false;
    }
    low = 0x80;
    high = 0xbf;
  }
  consumed = length;
  return true;
}

void AppendString(std::string& out, std::string_view text) {
  out.push_back('"');
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    std::size_t consumed = 1;
    if (c >= 0x80) {
      if (WellFormed(text, consumed)) {
        out.append(text.substr(0, consumed));
      } else {
        out.append("\xef\xbf\xbd");
      }
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      switch (c) {
        case '\b':
          out.append("\\b");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\r':
          out.append("\\r");
          break;
        default:
          out.append("\\u00").push_back(kHexDigits[c >> 4]);
          out.push_back(kHexDigits[c & 0x0f]);
      }
    } else {
      out.push_back(static_cast<char>(c));
    }
    text.remove_prefix(consumed);
  }
  out.push_back('"');
}

}  // namespace

VerdictRecord VerdictRecordOf(const Record& record) {
  return {.publicKey = record.publicKey, .context = record.context, .box = record.box};
}

VerdictRecord VerdictRecordOf(const v2::Record& record) {
  return {.publicKey = record.publicKey, .context = record.context, .box = record.box};
}

std::string VerdictLine(const VerdictRecord* record, const BoxStatus& status,
                        const OpenedPosition* opened, std::uint64_t line) {
  std::string text = R"({"publicKey":)";
  if (record != nullptr) {
    AppendHex(text, record->publicKey);
    text.append(R"(,"context":)");
    AppendHex(text, record->context);
  } else {
    text.append(R"(null,"context":null)");
  }
  if (!status) {
    const BoxError& error = status.error();
    text.append(R"(,"valid":false,"reason":")").append(error.Name()).push_back('"');
    if (error.reason == Reason::Format) {
      text.append(R"(,"detail":)");
      AppendString(text, error.message);
      text.append(R"(,"line":)").append(std::to_string(line));
    }
    text.push_back('}');
    return text;
  }
  // A record that verified was read, whatever the caller passed.
  const Box box = record != nullptr ? record->box : Box{};
  text.append(R"(,"valid":true,"box":[)");
  for (const std::int64_t edge : {box.latMin, box.latMax, box.lonMin, box.lonMax}) {
    text.append(std::to_string(edge)).push_back(',');
  }
  text.back() = ']';
  if (opened != nullptr) {
    text.append(R"(,"lat":)").append(std::to_string(opened->lat));
    text.append(R"(,"lon":)").append(std::to_string(opened->lon));
  }
  text.push_back('}');
  return text;
}

std::string VerdictLine(const BoxVerdict& verdict, std::uint64_t line) {
  std::optional<VerdictRecord> record;
  if (verdict.record) record = VerdictRecordOf(*verdict.record);
  std::optional<OpenedPosition> opened;
  if (verdict.opening != nullptr)
    opened = OpenedPosition{verdict.opening->lat, verdict.opening->lon};
  return VerdictLine(record ? &*record : nullptr, verdict.status, opened ? &*opened : nullptr,
                     line);
}

}  // namespace ovrin::boxproof
