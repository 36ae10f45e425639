// The verifier for the web page and for Node.js: the library's verifier of record lines of either
// version, the one `ovrin-tool verify` runs, called once a record, and its verdict line. Nothing
// is checked here.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ovrin/boxproof/batches.hpp"
#include "ovrin/boxproof/boxproof.hpp"
#include "ovrin/boxproof/v2.hpp"
#include "web/text.hpp"

namespace {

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

// An opening line of either version, parsed by the parser its version names, as the tool reads
// --opening.
struct AnyOpening {
  std::optional<ovrin::boxproof::Opening> v1;
  std::optional<ovrin::boxproof::v2::Opening> v2;
};

ovrin::boxproof::BoxStatus ParseOpening(std::string_view line, AnyOpening& into) {
  const auto version = ovrin::boxproof::LineVersion(line);
  if (version && *version == 2) {
    auto opening = ovrin::boxproof::v2::Opening::Parse(line);
    if (!opening) return std::unexpected(opening.error());
    into.v2.emplace(std::move(*opening));
    return {};
  }
  auto opening = ovrin::boxproof::Opening::Parse(line);
  if (!opening) return std::unexpected(opening.error());
  into.v1.emplace(std::move(*opening));
  return {};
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
  AnyOpening given;
  if (hasOpening != 0) {
    // The openings were read before any record, and a bad one refused then.
    if (!ParseOpening(View(opening, openingSize), given)) return "";
  }
  std::optional<ovrin::boxproof::AnyBoxLine> item =
      ovrin::boxproof::AnyBoxLine{.line = std::string(View(line, lineSize)),
                                  .opening = given.v1 ? &*given.v1 : nullptr,
                                  .openingV2 = given.v2 ? &*given.v2 : nullptr};
  const ovrin::boxproof::NextAnyBoxLine next =
      [&item]() -> ovrin::Result<std::optional<ovrin::boxproof::AnyBoxLine>> {
    return std::exchange(item, std::nullopt);
  };
  result.clear();
  const auto sink = [&](const ovrin::boxproof::AnyVerdict& verdict) -> ovrin::Status {
    result = verdict.Line(static_cast<std::uint64_t>(number));
    const BoxStatus& status = verdict.status;
    result.append("\n{\"message\":").append(status ? "\"\"" : Quote(status.error().message));
    result.append(",\"box\":")
        .append(verdict.publicKey ? BoxJson(verdict.box) : "null")
        .append("}");
    return {};
  };
  if (!ovrin::boxproof::VerifyAnyBoxes(next, 1, policy, {nonce, nonceSize}, sink)) return "";
  return result.c_str();
}

// "" when the line is an opening of either version, else why not ("Format: ...").
EMSCRIPTEN_KEEPALIVE const char* ovrin_web_opening(const char* line, std::size_t size) {
  AnyOpening parsed;
  const auto status = ParseOpening(View(line, size), parsed);
  result = status ? std::string() : status.error().ToError().message;
  return result.c_str();
}

// Drops what the last call returned; an opened position does not stay in memory.
EMSCRIPTEN_KEEPALIVE void ovrin_web_forget() {
  std::fill(result.begin(), result.end(), '\0');
  result.clear();
}

}  // extern "C"
