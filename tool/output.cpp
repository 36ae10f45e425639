#include "tool/output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "ovrin/common/check.hpp"
#include "ovrin/common/record.hpp"
#include "ovrin/platform/write_all.hpp"
#include "ovrin/report/dump.hpp"
#include "ovrin/report/report.hpp"
#include "tool/csv.hpp"

namespace ovrin::tool {
namespace {

// The object in the order its keys were added, on one line. Every text here is ASCII but the
// ids, which are UTF-8 (CheckedId).
std::string Line(const nlohmann::ordered_json& object) { return object.dump() + "\n"; }

// Takes the last `written` bytes back out of a regular file, where they end the file: a file
// written in place of later text is left alone. False when the bytes stay.
bool CutBack(int fd, std::size_t written) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return true;  // not a file
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  const auto cut = static_cast<off_t>(written);
  if (end != status.st_size || end < cut) return false;
  return ::ftruncate(fd, end - cut) == 0 && ::lseek(fd, end - cut, SEEK_SET) == end - cut;
}

// [[lon, lat], ...] as GeoJSON has a Polygon's ring.
nlohmann::ordered_json Polygon(const std::vector<Coordinate>& ring) {
  nlohmann::ordered_json positions = nlohmann::ordered_json::array();
  for (const Coordinate& c : ring) positions.push_back({c.lon, c.lat});
  nlohmann::ordered_json polygon;
  polygon["type"] = "Polygon";
  polygon["coordinates"] = nlohmann::ordered_json::array({positions});
  return polygon;
}

}  // namespace

// The library's line, with the id in front when there is one: only the id goes through the JSON
// writer.
std::string RecordJson(const AddressInfo& info, const std::optional<std::string>& id) {
  std::string line = ovrin::RecordJson(info);
  if (id) line.insert(1, "\"id\":" + nlohmann::json(*id).dump() + ",");
  return line + "\n";
}
std::string RecordCsvHeader(bool ids) {
  return std::string(ids ? "id," : "") + "publicKey,locationCommitment,zkpProof\n";
}

std::string RecordCsv(const AddressInfo& info, bool ids, const std::optional<std::string>& id) {
  std::string row;
  if (ids) row.append(CsvField(id.value_or(""))).append(",");
  row.append(report::HexBytes(info.PublicKey)).append(",");
  row.append(report::HexBytes(info.LocationCommitment)).append(",");
  row.append(info.ZKPProof).append("\n");
  return row;
}

std::string RecordDump(const AddressInfo& info) {
  return std::string(report::kSuccessLine) + report::Dump(&info);
}

std::string CellJson(const GridCell& cell, const CellExtras& extras) {
  nlohmann::ordered_json object;
  if (extras.id) object["id"] = *extras.id;
  object["cell"] = {cell.latIndex, cell.lonIndex};
  object["bytes"] = cell.Bytes();
  object["text"] = cell.Text();
  object["locationPoint"] = report::HexBytes(LocationPoint(cell).Bytes());
  if (extras.centre) {
    object["lat"] = extras.centre->lat;
    object["lon"] = extras.centre->lon;
  }
  if (extras.ring) object["bounds"] = Polygon(*extras.ring);
  return Line(object);
}

std::string FeatureCollectionStart() { return "{\"type\":\"FeatureCollection\",\"features\":[\n"; }

std::string CellFeature(std::int64_t latIndex, std::int64_t lonIndex,
                        const std::vector<Coordinate>& ring, const std::optional<std::string>& id,
                        bool first) {
  nlohmann::ordered_json feature;
  feature["type"] = "Feature";
  if (id) feature["id"] = *id;
  feature["geometry"] = Polygon(ring);
  nlohmann::ordered_json properties;
  if (id) properties["id"] = *id;
  properties["latIndex"] = latIndex;
  properties["lonIndex"] = lonIndex;
  feature["properties"] = properties;
  return (first ? "" : ",\n") + feature.dump();
}

std::string FeatureCollectionEnd(bool any) { return any ? "\n]}\n" : "]}\n"; }

std::string CheckJson(std::string_view publicKey, bool match) {
  return VerdictJson(publicKey, {.match = match, .id = {}, .reason = {}, .distance = {}});
}

std::string VerdictJson(std::string_view publicKey, const Verdict& verdict) {
  nlohmann::ordered_json object;
  if (verdict.id) object["id"] = *verdict.id;
  object["publicKey"] = report::HexBytes(publicKey);
  object["match"] = verdict.match;
  if (verdict.reason) object["reason"] = *verdict.reason;
  if (verdict.distance) object["distance"] = std::round(*verdict.distance * 100) / 100;
  return Line(object);
}

Status Output::Write(std::string_view text) {
  std::size_t written = 0;
  const int error = WriteAll(fd_, text, written);
  reached_ |= written > 0;
  if (error == 0) return {};
  readerGone_ = error == EPIPE;
  std::string message = "cannot write to " + name_ + ": " + std::strerror(error);
  if (written > 0 && !CutBack(fd_, written)) message += " (the last record is cut short)";
  return Fail(std::move(message));
}

}  // namespace ovrin::tool
