// The address records' side of the web build, for the Node.js program: the library's locate of a
// record's cell and cell of a coordinate, as `ovrin-tool locate` and `ovrin-tool cell` give them.
// The page leaves it out, to stay small.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ovrin/common/cell.hpp"
#include "ovrin/common/locate.hpp"
#include "web/text.hpp"

using ovrin::web::Bits;
using ovrin::web::Hex;
using ovrin::web::Quote;
using ovrin::web::result;

namespace {

std::string_view View(const char* text, std::size_t size) { return {text, size}; }

}  // namespace

extern "C" {

// The cell an address record commits to, from its two raw 32-byte encodings given as
// hexadecimal: {"cell":[a,b],"lat":x,"lon":y} with the cell's centre, or {"cell":null,
// "reason":".."}. The search table is built on the first call and kept.
EMSCRIPTEN_KEEPALIVE const char* ovrin_web_locate(const char* publicKeyHex, std::size_t keySize,
                                                  const char* commitmentHex,
                                                  std::size_t commitmentSize) {
  static const ovrin::CellLocator locator = ovrin::CellLocator::Build(1);
  const auto key = ovrin::DecodeHex(View(publicKeyHex, keySize), 32);
  const auto commitment = ovrin::DecodeHex(View(commitmentHex, commitmentSize), 32);
  ovrin::Result<ovrin::SafeLatitudeLongitude> cell = ovrin::Fail("not located");
  if (!key) {
    cell = ovrin::Wrap("public key", key.error());
  } else if (!commitment) {
    cell = ovrin::Wrap("location commitment", commitment.error());
  } else {
    cell = ovrin::LocateAddress(locator, {*key, *commitment, ""});
  }
  const std::vector<std::int64_t> indices =
      cell ? cell->indices.value_or(std::vector<std::int64_t>{}) : std::vector<std::int64_t>{};
  ovrin::Result<ovrin::Coordinate> centre = ovrin::Fail(cell ? "not a cell" : cell.error().message);
  if (indices.size() == 2) centre = ovrin::CellCentre(indices[0], indices[1]);
  result = "{\"publicKey\":" + Quote(key ? Hex(*key) : std::string(View(publicKeyHex, keySize)));
  if (centre) {
    // The centre's doubles as their bits: the JavaScript side writes them, which spares the
    // page a formatter of its own for doubles.
    result.append(",\"cell\":[")
        .append(std::to_string(indices[0]))
        .append(",")
        .append(std::to_string(indices[1]))
        .append("],\"latBits\":\"")
        .append(Bits(centre->lat))
        .append("\",\"lonBits\":\"")
        .append(Bits(centre->lon))
        .append("\"}");
  } else {
    result.append(",\"cell\":null,\"reason\":").append(Quote(centre.error().message)).append("}");
  }
  return result.c_str();
}

// The address cell of a coordinate in degrees, which the caller has found within latitude
// [-90, 90] and longitude [-180, 180]: {"cell":[a,b],"bytes":"[a,b]","text":..,
// "locationPoint":".."}, or {"error":".."}.
EMSCRIPTEN_KEEPALIVE const char* ovrin_web_cell(double lat, double lon) {
  const auto fail = [](const ovrin::Error& error) {
    result = "{\"error\":" + Quote(error.message) + "}";
    return result.c_str();
  };
  const auto cell = ovrin::AddressCell(lat, lon);
  if (!cell) return fail(cell.error());
  const auto bytes = cell->Bytes();
  if (!bytes) return fail(bytes.error());
  const auto point = ovrin::LocationPoint(*cell);
  if (!point) return fail(point.error());
  const std::vector<std::int64_t> indices = cell->indices.value_or(std::vector<std::int64_t>{});
  result = "{\"cell\":[";
  for (const std::int64_t index : indices) result.append(std::to_string(index)).push_back(',');
  if (!indices.empty()) result.pop_back();
  result.append("],\"bytes\":").append(Quote(*bytes));
  result.append(",\"text\":").append(Quote(cell->Text()));
  result.append(",\"locationPoint\":").append(Quote(Hex(point->Bytes()))).append("}");
  return result.c_str();
}

}  // extern "C"
