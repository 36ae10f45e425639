// The verifier for the web page and for Node.js: the library's own parse and verify, called once
// a record, with the verdict written as `ovrin-tool verify` writes it. Nothing is checked here.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ovrin/boxproof/boxproof.hpp"

namespace {

using ovrin::boxproof::Box;
using ovrin::boxproof::BoxResult;
using ovrin::boxproof::BoxStatus;
using ovrin::boxproof::Opening;
using ovrin::boxproof::Record;

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0f];
  }
  return hex;
}

// A JSON string of the library's messages, which are plain text.
std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted.append(1, '\\').append(1, c);
    } else if (byte < 0x20) {
      static constexpr char kDigits[] = "0123456789abcdef";
      quoted.append("\\u00").append(1, kDigits[byte >> 4]).append(1, kDigits[byte & 0x0f]);
    } else {
      quoted.push_back(c);
    }
  }
  return quoted.append("\"");
}

std::string BoxJson(const Box& box) {
  std::string text = "[";
  for (const std::int64_t edge : {box.latMin, box.latMax, box.lonMin, box.lonMax}) {
    text.append(std::to_string(edge)).push_back(',');
  }
  text.back() = ']';
  return text;
}

// {"publicKey":..,"context":..,"valid":true,"box":[..]} with the opened "lat" and "lon" after
// it, or {"publicKey":..,"context":..,"valid":false,"reason":".."}; the key and the context are
// null for a line that is no record.
std::string VerdictLine(const BoxResult<Record>& record, const BoxStatus& status,
                        const Opening* opening) {
  std::string line = R"({"publicKey":)";
  line.append(record ? Quote(Hex(record->publicKey)) : "null");
  line.append(R"(,"context":)").append(record ? Quote(Hex(record->context)) : "null");
  if (!status) {
    line.append(R"(,"valid":false,"reason":")").append(status.error().Name()).append("\"}");
    return line;
  }
  line.append(R"(,"valid":true,"box":)").append(BoxJson(record->box));
  if (opening != nullptr) {
    line.append(R"(,"lat":)").append(std::to_string(opening->lat));
    line.append(R"(,"lon":)").append(std::to_string(opening->lon));
  }
  return line.append("}");
}

std::string result;  // what the last call returns, kept until the next

struct Judged {
  BoxResult<Record> record;
  BoxStatus status;
  std::optional<Opening> opening;  // when it was given and the record verified with it
};

// What VerifyBoxes finds of one line: the parser's refusal, or VerifyBox's verdict under the
// expected context and then CheckOpening's. Records of a later version go through here once the
// library reads them.
Judged Judge(std::string_view line, const std::optional<std::string_view>& opening,
             std::optional<std::span<const std::uint8_t>> expected) {
  Judged judged{.record = Record::Parse(line), .status = {}, .opening = std::nullopt};
  if (!judged.record) {
    judged.status = std::unexpected(judged.record.error());
    return judged;
  }
  judged.status = ovrin::boxproof::VerifyBox(*judged.record, expected);
  if (!judged.status || !opening) return judged;
  auto parsed = Opening::Parse(*opening);
  if (!parsed) {
    judged.status = std::unexpected(parsed.error());
    return judged;
  }
  judged.status = ovrin::boxproof::CheckOpening(*judged.record, *parsed);
  if (judged.status) judged.opening.emplace(*parsed);
  return judged;
}

}  // namespace

extern "C" {

// The verdict of one record line, with its opening when `hasOpening`: the verdict line as
// `ovrin-tool verify` writes it, a line feed, then what the page shows beside it as one JSON
// object, {"message":..,"box":[..] or null}. `anyContext` 0 asks for exactly `context`.
EMSCRIPTEN_KEEPALIVE const char* ovrin_web_verify(const char* line, std::size_t lineSize,
                                                  const char* opening, std::size_t openingSize,
                                                  int hasOpening, const std::uint8_t* context,
                                                  std::size_t contextSize, int anyContext) {
  std::optional<std::span<const std::uint8_t>> expected;
  if (anyContext == 0) expected.emplace(context, contextSize);
  std::optional<std::string_view> given;
  if (hasOpening != 0) given.emplace(opening, openingSize);
  const Judged judged = Judge({line, lineSize}, given, expected);
  const BoxStatus& status = judged.status;
  result = VerdictLine(judged.record, status, judged.opening ? &*judged.opening : nullptr);
  result.append("\n{\"message\":").append(status ? "\"\"" : Quote(status.error().message));
  result.append(",\"box\":")
      .append(judged.record ? BoxJson(judged.record->box) : "null")
      .append("}");
  return result.c_str();
}

// "" when the line is an opening, else why not ("Format: ...").
EMSCRIPTEN_KEEPALIVE const char* ovrin_web_opening(const char* line, std::size_t size) {
  const auto parsed = Opening::Parse({line, size});
  result = parsed ? std::string() : parsed.error().ToError().message;
  return result.c_str();
}

// Drops what the last call returned; an opened position does not stay in memory.
EMSCRIPTEN_KEEPALIVE void ovrin_web_forget() {
  std::fill(result.begin(), result.end(), '\0');
  result.clear();
}

}  // extern "C"
