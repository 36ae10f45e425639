#include "tool/input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "ovrin/common/check.hpp"
#include "tool/values.hpp"

namespace ovrin::tool {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlanks) + 1 - begin);
}

std::string_view WithoutCarriageReturn(std::string_view line) {
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

Result<nlohmann::json> ParseObject(std::string_view line) {
  nlohmann::json object = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded() || !object.is_object()) return Fail("not a JSON object");
  return object;
}

Result<double> NumberField(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return Fail(std::string("no \"") + key + "\"");
  if (!found->is_number()) return Fail(std::string("\"") + key + "\" is not a number");
  return found->get<double>();
}

Result<std::string> HexField(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return Fail(std::string("no \"") + key + "\"");
  if (!found->is_string()) return Fail(std::string("\"") + key + "\" is not a string");
  auto bytes = DecodeHex(found->get_ref<const std::string&>(), 32);
  if (!bytes) return Wrap(key, bytes.error());
  return bytes;
}

Result<Coordinate> CheckedCoordinate(double lat, double lon) {
  if (auto checked = CheckCoordinate(lat, lon); !checked) return std::unexpected(checked.error());
  return Coordinate{lat, lon};
}

}  // namespace

Result<Lines> Lines::Open(const std::string& path) {
  Lines lines(STDIN_FILENO, "standard input");
  if (path != "-") {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("cannot open " + path + ": " + std::strerror(errno));
    lines.fd_ = fd;
    lines.owned_ = true;
    lines.name_ = path;
  }
  struct stat status {};
  if (::fstat(lines.fd_, &status) == 0 && S_ISREG(status.st_mode)) {
    while (!lines.ended_) {
      if (auto filled = lines.Fill(); !filled) return std::unexpected(filled.error());
    }
  }
  return lines;
}

Lines::Lines(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

Lines::Lines(Lines&& other) noexcept
    : fd_(other.fd_),
      owned_(std::exchange(other.owned_, false)),
      name_(std::move(other.name_)),
      buffer_(std::move(other.buffer_)),
      pos_(other.pos_),
      ended_(other.ended_),
      number_(other.number_) {}

Lines::~Lines() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

Status Lines::Fill() {
  // Consumed text is dropped once it is the larger part, so a long stream takes no more memory
  // than a few lines.
  if (pos_ > 65536 && pos_ > buffer_.size() / 2) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  std::vector<char> chunk(65536);
  for (;;) {
    const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("cannot read " + name_ + ": " + std::strerror(errno));
    }
    if (n == 0) {
      ended_ = true;
      return {};
    }
    const std::string_view read(chunk.data(), static_cast<std::size_t>(n));
    buffer_.append(read);
    if (read.find('\n') != std::string_view::npos) return {};
  }
}

Result<std::optional<std::string>> Lines::Next() {
  if (!ended_ && buffer_.find('\n', pos_) == std::string::npos) {
    if (auto filled = Fill(); !filled) return std::unexpected(filled.error());
  }
  if (pos_ >= buffer_.size()) return std::nullopt;
  const std::size_t end = std::min(buffer_.find('\n', pos_), buffer_.size());
  const std::string_view line(buffer_.data() + pos_, end - pos_);
  pos_ = std::min(end + 1, buffer_.size());
  ++number_;
  return std::string(WithoutCarriageReturn(line));
}

std::optional<std::uint64_t> Lines::CountUnskipped() const {
  if (!ended_) return std::nullopt;
  std::uint64_t count = 0;
  std::string_view rest = std::string_view(buffer_).substr(pos_);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    count += IsSkipped(WithoutCarriageReturn(rest.substr(0, end))) ? 0 : 1;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return count;
}

bool IsSkipped(std::string_view line) {
  const std::string_view text = Trim(line);
  return text.empty() || text.front() == '#';
}

Result<std::optional<Coordinate>> ParseCoordinateLine(std::string_view line) {
  if (IsSkipped(line)) return std::nullopt;
  const std::string_view text = Trim(line);
  if (text.front() == '{') {
    auto object = ParseObject(text);
    if (!object) return std::unexpected(object.error());
    auto lat = NumberField(*object, "lat");
    if (!lat) return std::unexpected(lat.error());
    auto lon = NumberField(*object, "lon");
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
  auto object = ParseObject(Trim(line));
  if (!object) return std::unexpected(object.error());
  auto publicKey = HexField(*object, "publicKey");
  if (!publicKey) return std::unexpected(publicKey.error());
  auto commitment = HexField(*object, "locationCommitment");
  if (!commitment) return std::unexpected(commitment.error());
  return RecordLine{std::move(*publicKey), std::move(*commitment)};
}

}  // namespace ovrin::tool
