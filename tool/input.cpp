#include "tool/input.hpp"

#include <utility>

#include "ovrin/common/check.hpp"
#include "tool/json_object.hpp"
#include "tool/values.hpp"

namespace ovrin::tool {
namespace {

constexpr std::string_view kBlanks = " \t";

Result<double> NumberMember(const JsonMember& member) {
  using enum JsonMember::Kind;
  if (member.kind == kAbsent) return Fail("no " + Quoted(member.key));
  if (member.kind != kNumber) return Fail(Quoted(member.key) + " is not a number");
  return member.number;
}

Result<std::optional<std::string>> IdMember(const JsonMember& member) {
  using enum JsonMember::Kind;
  if (member.kind == kAbsent) return std::nullopt;
  if (member.kind != kString && member.kind != kNumber) {
    return Fail(Quoted(member.key) + " is neither a string nor a number");
  }
  return member.text;
}

Result<std::string> HexMember(const JsonMember& member) {
  using enum JsonMember::Kind;
  if (member.kind == kAbsent) return Fail("no " + Quoted(member.key));
  if (member.kind != kString) return Fail(Quoted(member.key) + " is not a string");
  auto bytes = DecodeHex(member.text, 32);
  if (!bytes) return Wrap(member.key, bytes.error());
  return bytes;
}

}  // namespace

std::string_view Trim(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlanks) + 1 - begin);
}

Result<Coordinate> CheckedCoordinate(double lat, double lon) {
  if (auto checked = CheckCoordinate(lat, lon); !checked) return std::unexpected(checked.error());
  return Coordinate{lat, lon};
}

bool IsSkipped(std::string_view line) {
  const std::string_view text = Trim(line);
  return text.empty() || text.front() == '#';
}

Result<std::optional<Coordinate>> ParseCoordinateLine(std::string_view line) {
  if (IsSkipped(line)) return std::nullopt;
  const std::string_view text = Trim(line);
  if (text.front() == '{') {
    JsonMember members[] = {{.key = "lat"}, {.key = "lon"}};
    if (auto read = ReadJsonObject(line, members); !read) return std::unexpected(read.error());
    auto lat = NumberMember(members[0]);
    if (!lat) return std::unexpected(lat.error());
    auto lon = NumberMember(members[1]);
    if (!lon) return std::unexpected(lon.error());
    return CheckedCoordinate(*lat, *lon);
  }
  std::string_view latText, lonText;
  if (const std::size_t comma = text.find(','); comma != std::string_view::npos) {
    latText = Trim(text.substr(0, comma));
    lonText = Trim(text.substr(comma + 1));
  } else if (const std::size_t blank = text.find_first_of(kBlanks);
             blank != std::string_view::npos) {
    latText = text.substr(0, blank);
    lonText = Trim(text.substr(blank));
  } else {
    return Fail("expected LAT,LON, LAT LON or a JSON object");
  }
  auto lat = ParseNumber(latText);
  if (!lat) return Wrap("latitude", lat.error());
  auto lon = ParseNumber(lonText);
  if (!lon) return Wrap("longitude", lon.error());
  return CheckedCoordinate(*lat, *lon);
}

Result<std::optional<RecordLine>> ParseRecordLine(std::string_view line) {
  if (IsSkipped(line)) return std::nullopt;
  JsonMember members[] = {{.key = "publicKey"}, {.key = "locationCommitment"}};
  if (auto read = ReadJsonObject(line, members); !read) return std::unexpected(read.error());
  auto publicKey = HexMember(members[0]);
  if (!publicKey) return std::unexpected(publicKey.error());
  auto commitment = HexMember(members[1]);
  if (!commitment) return std::unexpected(commitment.error());
  return RecordLine{std::move(*publicKey), std::move(*commitment)};
}

}  // namespace ovrin::tool

namespace ovrin::tool {

Result<std::optional<LineEntry>> ParseEntryLine(std::string_view line, bool coordinate, bool record,
                                                std::string_view idKey) {
  if (IsSkipped(line)) return std::nullopt;
  LineEntry entry;
  if (!record) {
    auto parsed = ParseCoordinateLine(line);
    if (!parsed) return std::unexpected(parsed.error());
    const std::optional<Coordinate>& coordinate = *parsed;
    if (!coordinate) return std::nullopt;
    entry.coordinate = *coordinate;
    if (idKey.empty() || Trim(line).front() != '{') return entry;
    JsonMember id[] = {{.key = idKey}};
    if (auto read = ReadJsonObject(line, id); !read) return std::unexpected(read.error());
    auto value = IdMember(id[0]);
    if (!value) return std::unexpected(value.error());
    entry.id = std::move(*value);
    return entry;
  }
  JsonMember members[] = {{.key = "publicKey"},
                          {.key = "locationCommitment"},
                          {.key = "lat"},
                          {.key = "lon"},
                          {.key = idKey.empty() ? "id" : idKey}};
  if (auto read = ReadJsonObject(line, members); !read) return std::unexpected(read.error());
  auto publicKey = HexMember(members[0]);
  if (!publicKey) return std::unexpected(publicKey.error());
  auto commitment = HexMember(members[1]);
  if (!commitment) return std::unexpected(commitment.error());
  entry.record = {std::move(*publicKey), std::move(*commitment)};
  if (coordinate) {
    auto lat = NumberMember(members[2]);
    if (!lat) return std::unexpected(lat.error());
    auto lon = NumberMember(members[3]);
    if (!lon) return std::unexpected(lon.error());
    auto checked = CheckedCoordinate(*lat, *lon);
    if (!checked) return std::unexpected(checked.error());
    entry.coordinate = *checked;
  }
  auto id = IdMember(members[4]);
  if (!id) return std::unexpected(id.error());
  entry.id = std::move(*id);
  return entry;
}

}  // namespace ovrin::tool
