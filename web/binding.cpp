// The verifier for the web page and for Node.js: the library's own parse and verify, called once
// a record, and its verdict line, the one every verifier writes. Nothing is checked here.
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
#include "ovrin/boxproof/verdict.hpp"
#include "web/text.hpp"

namespace {

using ovrin::web::Quote;
using ovrin::web::result;

using ovrin::boxproof::Box;
using ovrin::boxproof::BoxStatus;
using ovrin::boxproof::ContextPolicy;
using ovrin::boxproof::OpenedPosition;
using ovrin::boxproof::VerdictRecord;

std::string BoxJson(const Box& box) {
  std::string text = "[";
  for (const std::int64_t edge : {box.latMin, box.latMax, box.lonMin, box.lonMax}) {
    text.append(std::to_string(edge)).push_back(',');
  }
  text.back() = ']';
  return text;
}

// A record line of either version as parsed for its verdict, which borrows from it.
struct Parsed {
  std::optional<ovrin::boxproof::Record> v1;
  std::optional<ovrin::boxproof::v2::Record> v2;
  std::optional<VerdictRecord> shown;
};

void Parse(std::string_view line, Parsed& parsed) {
  const auto version = ovrin::boxproof::LineVersion(line);
  if (version && *version == 2) {
    auto record = ovrin::boxproof::v2::Record::Parse(line);
    if (!record) return;
    parsed.v2.emplace(std::move(*record));
    parsed.shown = ovrin::boxproof::VerdictRecordOf(*parsed.v2);
    return;
  }
  auto record = ovrin::boxproof::Record::Parse(line);
  if (!record) return;
  parsed.v1.emplace(std::move(*record));
  parsed.shown = ovrin::boxproof::VerdictRecordOf(*parsed.v1);
}

// The opened position of an opening line of either version, or its parser's refusal.
ovrin::boxproof::BoxResult<OpenedPosition> Opened(std::string_view line) {
  const auto version = ovrin::boxproof::LineVersion(line);
  if (version && *version == 2) {
    const auto opening = ovrin::boxproof::v2::Opening::Parse(line);
    if (!opening) return std::unexpected(opening.error());
    return OpenedPosition{.lat = opening->lat, .lon = opening->lon};
  }
  const auto opening = ovrin::boxproof::Opening::Parse(line);
  if (!opening) return std::unexpected(opening.error());
  return OpenedPosition{.lat = opening->lat, .lon = opening->lon};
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
  Parsed parsed;
  Parse(record, parsed);
  std::optional<OpenedPosition> opened;
  if (status && hasOpening != 0) {
    auto position = Opened(View(opening, openingSize));
    if (position) opened = *position;
  }
  const VerdictRecord* shown = parsed.shown ? &*parsed.shown : nullptr;
  result = ovrin::boxproof::VerdictLine(shown, status, opened ? &*opened : nullptr,
                                        static_cast<std::uint64_t>(number));
  result.append("\n{\"message\":").append(status ? "\"\"" : Quote(status.error().message));
  result.append(",\"box\":").append(shown ? BoxJson(shown->box) : "null").append("}");
  return result.c_str();
}

// "" when the line is an opening of either version, else why not ("Format: ...").
EMSCRIPTEN_KEEPALIVE const char* ovrin_web_opening(const char* line, std::size_t size) {
  const auto parsed = Opened(View(line, size));
  result = parsed ? std::string() : parsed.error().ToError().message;
  return result.c_str();
}

// Drops what the last call returned; an opened position does not stay in memory.
EMSCRIPTEN_KEEPALIVE void ovrin_web_forget() {
  std::fill(result.begin(), result.end(), '\0');
  result.clear();
}

}  // extern "C"
