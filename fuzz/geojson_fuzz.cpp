// The tool's streaming GeoJSON reader on any bytes: the entries it accepts have coordinates
// within range, ids in UTF-8 and records of two 32-byte encodings, and every refusal and error
// is short and printable. Where the input is one JSON text that nlohmann-json's full parser reads
// as an object, the reader is held to that parse: one entry for each of its Features (or for
// the object itself when it is no FeatureCollection), and every coordinate and string id it
// accepts is the one the parse finds in the Feature.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tool/entries.hpp"
#include "tool/geojson.hpp"
#include "tool_input.hpp"

namespace {

using ovrin::fuzz::CheckFields;
using ovrin::fuzz::CheckMessage;
using ovrin::fuzz::MemoryFile;
using ovrin::fuzz::Require;
using Json = nlohmann::json;

// The Features of a parsed object, as the format has them: the members of "features" when it
// is an array or the object's "type" is "FeatureCollection", the object itself otherwise.
std::vector<Json> FeaturesOf(const Json& object) {
  const auto features = object.find("features");
  const bool array = features != object.end() && features->is_array();
  const auto type = object.find("type");
  if (array) return features->get<std::vector<Json>>();
  if (type != object.end() && *type == "FeatureCollection") return {};
  return {object};
}

// The coordinate the parse finds in a Feature: its geometry's first two numbers.
std::optional<std::pair<double, double>> CoordinateOf(const Json& feature) {
  if (!feature.is_object() || !feature.contains("geometry")) return std::nullopt;
  const Json& geometry = feature["geometry"];
  if (!geometry.is_object() || !geometry.contains("coordinates")) return std::nullopt;
  const Json& c = geometry["coordinates"];
  if (!c.is_array() || c.size() < 2 || !c[0].is_number() || !c[1].is_number()) {
    return std::nullopt;
  }
  return std::pair{c[1].get<double>(), c[0].get<double>()};
}

}  // namespace

// Byte 0 chooses the options of the entries (OptionsOf); the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const ovrin::tool::InputOptions options =
      ovrin::fuzz::OptionsOf(data[0], ovrin::tool::InputFormat::kGeoJson);

  const MemoryFile file(text, input);
  std::vector<ovrin::tool::Entry> entries;
  bool failed = false;
  {
    const auto reader = ovrin::tool::ReadGeoJson(file.Fd(), false, "fuzz.geojson", options);
    for (;;) {
      auto next = reader->Next();
      if (!next) {
        CheckMessage(next.error().message, input);
        failed = true;
        break;
      }
      std::optional<ovrin::tool::Entry>& read = *next;
      if (!read) break;
      ovrin::tool::Entry& entry = *read;
      if (!entry.fields) {
        CheckMessage(reader->Where(entry.line) + ": " + entry.fields.error().message, input);
      } else {
        CheckFields(*entry.fields, options, input);
      }
      entries.push_back(std::move(entry));
    }
  }
  // The parser takes a NUL byte between two tokens for the end of the input, so that a full
  // parse of a text with one stops there, where the reader goes on to what follows.
  if (failed || text.find('\0') != std::string_view::npos) return 0;
  const Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return 0;
  const std::vector<Json> features = FeaturesOf(parsed);
  Require(entries.size() == features.size(), "not one entry for each Feature of the parse", input);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].fields) continue;
    const ovrin::tool::Fields& fields = *entries[i].fields;
    if (options.coordinate) {
      const auto coordinate = CoordinateOf(features[i]);
      Require(coordinate.has_value() && coordinate->first == fields.coordinate.lat &&
                  coordinate->second == fields.coordinate.lon,
              "a coordinate other than the parse's", input);
    }
    const Json& feature = features[i];
    const Json* id = nullptr;
    if (!options.idProperty && feature.contains("id")) id = &feature["id"];
    if (options.idProperty && feature.contains("properties") && feature["properties"].is_object() &&
        feature["properties"].contains("name")) {
      id = &feature["properties"]["name"];
    }
    if (id != nullptr && id->is_string()) {
      Require(fields.id == id->get<std::string>(), "an id other than the parse's", input);
    }
  }
  return 0;
}
