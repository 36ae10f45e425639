#include "ovrin/common/cell.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "ovrin/common/locate.hpp"

namespace ovrin {
namespace {

std::span<const std::uint8_t> AsSpan(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<SafeLatitudeLongitude> AddressCell(double lat, double lon) {
  return ConvertToPrecisionGrid(lat, lon, kAddressPrecision);
}

Result<ed25519::Point> LocationPoint(const SafeLatitudeLongitude& cell) {
  auto bytes = cell.Bytes();
  if (!bytes) return std::unexpected(bytes.error());
  const ed25519::Group group;
  return group.BaseMul(group.ScalarFromBytes(AsSpan(*bytes)));
}

ed25519::Point LocationPoint(const GridCell& cell) {
  const ed25519::Group group;
  return group.BaseMul(group.ScalarFromBytes(AsSpan(cell.Bytes())));
}

bool CommitsTo(const ed25519::Point& publicKey, const ed25519::Point& commitment,
               const ed25519::Point& locationPoint) {
  return ed25519::Group().Sub(commitment, publicKey) == locationPoint;
}

Result<bool> CheckAddress(const AddressInfo& info, double lat, double lon) {
  const ed25519::Group group;
  auto publicKey = group.Decode(AsSpan(info.PublicKey));
  if (!publicKey) return Wrap("public key", publicKey.error());
  auto commitment = group.Decode(AsSpan(info.LocationCommitment));
  if (!commitment) return Wrap("location commitment", commitment.error());
  auto cell = AddressCell(lat, lon);
  if (!cell) return Wrap("error converting to precision grid", cell.error());
  auto point = LocationPoint(*cell);
  if (!point) return std::unexpected(point.error());
  return CommitsTo(*publicKey, *commitment, *point);
}

Result<std::string> DecodeHex(std::string_view text, std::size_t size) {
  if (text.size() != 2 * size) {
    return Fail("expected " + std::to_string(2 * size) + " hexadecimal digits, got " +
                std::to_string(text.size()));
  }
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) {
      return Fail("not a hexadecimal digit at position " + std::to_string(i + (high < 0 ? 1 : 2)));
    }
    bytes[i / 2] = static_cast<char>(high * 16 + low);
  }
  return bytes;
}

}  // namespace ovrin
