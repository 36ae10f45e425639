#include "tool/output.hpp"

#include <cstring>
#include <nlohmann/json.hpp>

#include "ovrin/common/check.hpp"
#include "ovrin/common/record.hpp"
#include "ovrin/report/dump.hpp"
#include "ovrin/report/report.hpp"
#include "platform/write_all.hpp"

namespace ovrin::tool {
namespace {

// The object in the order its keys were added, on one line. Every text here is ASCII.
std::string Line(const nlohmann::ordered_json& object) { return object.dump() + "\n"; }

std::string Hex(const std::array<std::uint8_t, 32>& bytes) {
  return report::HexBytes({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace

std::string RecordJson(const AddressInfo& info) { return ovrin::RecordJson(info) + "\n"; }

std::string RecordDump(const AddressInfo& info) {
  return std::string(report::kSuccessLine) + report::Dump(&info);
}

Result<std::string> CellJson(const SafeLatitudeLongitude& cell) {
  auto bytes = cell.Bytes();
  if (!bytes) return std::unexpected(bytes.error());
  auto point = LocationPoint(cell);
  if (!point) return std::unexpected(point.error());
  nlohmann::ordered_json object;
  object["cell"] = cell.indices.value_or(std::vector<std::int64_t>{});
  object["bytes"] = *bytes;
  object["text"] = cell.Text();
  object["locationPoint"] = Hex(point->Bytes());
  return Line(object);
}

std::string CheckJson(std::string_view publicKey, bool match) {
  nlohmann::ordered_json object;
  object["publicKey"] = report::HexBytes(publicKey);
  object["match"] = match;
  return Line(object);
}

Status Output::Write(std::string_view text) const {
  if (const int error = WriteAll(fd_, text); error != 0) {
    return Fail("cannot write to " + name_ + ": " + std::strerror(error));
  }
  return {};
}

}  // namespace ovrin::tool
