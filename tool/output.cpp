#include "tool/output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

Status Output::Write(std::string_view text) {
  std::size_t written = 0;
  const int error = WriteAll(fd_, text, written);
  if (error == 0) return {};
  readerGone_ = error == EPIPE;
  std::string message = "cannot write to " + name_ + ": " + std::strerror(error);
  if (written > 0 && !CutBack(fd_, written)) message += " (the last record is cut short)";
  return Fail(std::move(message));
}

}  // namespace ovrin::tool
