// The verifier for the web page and for Node.js: the library's own parse and verify, called once
// a record, with the verdict written as `ovrin-tool verify` writes it. Nothing is checked here.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovrin/boxproof/boxproof.hpp"
#include "ovrin/boxproof/v2.hpp"
#include "web/text.hpp"

namespace {

using ovrin::web::Hex;
using ovrin::web::Quote;
using ovrin::web::result;

using ovrin::boxproof::Box;
using ovrin::boxproof::BoxStatus;
using ovrin::boxproof::ContextPolicy;

std::string BoxJson(const Box& box) {
  std::string text = "[";
  for (const std::int64_t edge : {box.latMin, box.latMax, box.lonMin, box.lonMax}) {
    text.append(std::to_string(edge)).push_back(',');
  }
  text.back() = ']';
  return text;
}

// What a verdict shows of a record of either version.
struct Shown {
  std::string publicKey;
  std::string context;  // hexadecimal
  Box box;
};

template <class R>
Shown ShownOf(const R& record) {
  return {Hex(record.publicKey), Hex(record.context), record.box};
}

std::optional<Shown> ShownRecord(std::string_view line) {
  const auto version = ovrin::boxproof::LineVersion(line);
  if (version && *version == 2) {
    const auto record = ovrin::boxproof::v2::Record::Parse(line);
    if (record) return ShownOf(*record);
    return std::nullopt;
  }
  const auto record = ovrin::boxproof::Record::Parse(line);
  if (record) return ShownOf(*record);
  return std::nullopt;
}

// The opened position of an opening line of either version, or its parser's refusal.
ovrin::boxproof::BoxResult<std::pair<std::int64_t, std::int64_t>> OpenedPosition(
    std::string_view line) {
  const auto version = ovrin::boxproof::LineVersion(line);
  if (version && *version == 2) {
    const auto opening = ovrin::boxproof::v2::Opening::Parse(line);
    if (!opening) return std::unexpected(opening.error());
    return std::pair{opening->lat, opening->lon};
  }
  const auto opening = ovrin::boxproof::Opening::Parse(line);
  if (!opening) return std::unexpected(opening.error());
  return std::pair{opening->lat, opening->lon};
}

// {"publicKey":..,"context":..,"valid":true,"box":[..]} with the opened "lat" and "lon" after
// it, or {"publicKey":..,"context":..,"valid":false,"reason":".."} and, for a line the parser
// refused, its "detail" and "line"; the key and the context are null for a line that is no
// record.
std::string VerdictLine(const std::optional<Shown>& record, const BoxStatus& status,
                        const std::optional<std::pair<std::int64_t, std::int64_t>>& opened,
                        std::uint64_t number) {
  std::string line = R"({"publicKey":)";
  line.append(record ? Quote(record->publicKey) : "null");
  line.append(R"(,"context":)").append(record ? Quote(record->context) : "null");
  if (!status) {
    const auto& error = status.error();
    line.append(R"(,"valid":false,"reason":")").append(error.Name()).append("\"");
    if (error.reason == ovrin::boxproof::Reason::Format) {
      line.append(R"(,"detail":)").append(Quote(error.message));
      line.append(R"(,"line":)").append(std::to_string(number));
    }
    return line.append("}");
  }
  line.append(R"(,"valid":true,"box":)").append(BoxJson(record->box));
  if (opened) {
    line.append(R"(,"lat":)").append(std::to_string(opened->first));
    line.append(R"(,"lon":)").append(std::to_string(opened->second));
  }
  return line.append("}");
}

std::string_view View(const char* text, std::size_t size) { return {text, size}; }

}  // namespace

extern "C" {

// The verdict of one record line (line `number` of its file), with its opening when
// `hasOpening` and, for a version 2 opening, the verifier's `nonce`: the verdict line as
// `ovrin-tool verify` writes it, a line feed, then what the page shows beside it as one JSON
// object, {"message":..,"box":[..] or null}. `anyContext` 0 asks for exactly `context`.
EMSCRIPTEN_KEEPALIVE const char* ovrin_web_verify(
    const char* line, std::size_t lineSize, const char* opening, std::size_t openingSize,
    int hasOpening, const std::uint8_t* nonce, std::size_t nonceSize, const std::uint8_t* context,
    std::size_t contextSize, int anyContext, double number) {
  const ContextPolicy policy =
      anyContext != 0 ? ContextPolicy::Any() : ContextPolicy::Expect({context, contextSize});
  const std::string_view record = View(line, lineSize);
  const BoxStatus status = hasOpening != 0
                               ? ovrin::boxproof::CheckAnyOpening(
                                     record, View(opening, openingSize), {nonce, nonceSize}, policy)
                               : ovrin::boxproof::VerifyAnyBox(record, policy);
  const std::optional<Shown> shown = ShownRecord(record);
  std::optional<std::pair<std::int64_t, std::int64_t>> opened;
  if (status && hasOpening != 0) {
    const auto position = OpenedPosition(View(opening, openingSize));
    if (position) opened = *position;
  }
  result = VerdictLine(shown, status, opened, static_cast<std::uint64_t>(number));
  result.append("\n{\"message\":").append(status ? "\"\"" : Quote(status.error().message));
  result.append(",\"box\":").append(shown ? BoxJson(shown->box) : "null").append("}");
  return result.c_str();
}

// "" when the line is an opening of either version, else why not ("Format: ...").
EMSCRIPTEN_KEEPALIVE const char* ovrin_web_opening(const char* line, std::size_t size) {
  const auto parsed = OpenedPosition(View(line, size));
  result = parsed ? std::string() : parsed.error().ToError().message;
  return result.c_str();
}

// Drops what the last call returned; an opened position does not stay in memory.
EMSCRIPTEN_KEEPALIVE void ovrin_web_forget() {
  std::fill(result.begin(), result.end(), '\0');
  result.clear();
}

}  // extern "C"
