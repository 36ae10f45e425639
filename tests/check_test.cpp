#include "ovrin/common/check.hpp"

#include <gmp.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>
#include <cmath>
#include <limits>

#include "ovrin/common/locate.hpp"
#include "test_support.hpp"
#include "test_text.hpp"

namespace ovrin {
namespace {

using testing::Hex;
using testing::kDemoLocationPoint;

std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string AsText(const std::array<std::uint8_t, 32>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// libsodium's base multiplication of the GMP reduction of `bytes`: the location point computed
// apart from the library's own scalar reading.
std::string ReferencePoint(std::string_view bytes) {
  const auto scalar =
      testing::ReduceModOrder({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  unsigned char point[32];
  (void)crypto_scalarmult_ed25519_base_noclamp(point, scalar.data());
  return Hex(point);
}

TEST(Ed25519Decode, AcceptsPointsOfThePrimeOrderSubgroup) {
  const ed25519::Group group;
  for (std::uint8_t k : {1, 2, 3, 200}) {
    const ed25519::Point point = group.BaseMul(group.ScalarFromBytes(std::vector{k}));
    const auto decoded = group.Decode(point.Bytes());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(*decoded, point);
  }
  const auto demo = group.Decode(FromHex(kDemoLocationPoint));
  ASSERT_TRUE(demo.has_value());
  EXPECT_EQ(Hex(demo->Bytes()), kDemoLocationPoint);
}

TEST(Ed25519Decode, RefusesEverythingElse) {
  const ed25519::Group group;
  const struct {
    const char* what;
    std::string hex;
  } cases[] = {
      {"identity (order 1)", std::string("01").append(62, '0')},
      {"(0, -1), order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"(sqrt(-1), 0), order 4", std::string(64, '0')},
      {"order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"},
      {"B plus the point of order 4: on the curve, outside the subgroup",
       "5252cc0a7f208133b620acbd4537eba2a4123bf0a8c2e4f980c3b31bb69765ea"},
      {"y = p, not reduced", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"y = 2: (y^2 - 1) / (d y^2 + 1) has no square root", std::string("02").append(62, '0')},
      {"y = 2^255 - 1, not reduced, with the sign of x set",
       "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
  };
  for (const auto& c : cases) {
    const auto decoded = group.Decode(FromHex(c.hex));
    ASSERT_FALSE(decoded.has_value()) << c.what;
    EXPECT_EQ(decoded.error().message, "not a valid point of the prime-order subgroup") << c.what;
  }
  const ed25519::Point b = group.Base();
  for (std::size_t length : {0, 31, 33}) {
    std::vector<std::uint8_t> bytes(b.Bytes().begin(), b.Bytes().end());
    bytes.resize(length, 0);
    const auto decoded = group.Decode(bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message,
              "a point encoding has 32 bytes, not " + std::to_string(length));
  }
}

TEST(LocationPoint, IsTheCellsScalarTimesTheBase) {
  auto demo = AddressCell(37.8199, -122.4783);
  ASSERT_TRUE(demo.has_value());
  EXPECT_EQ(demo->indices, (std::vector<std::int64_t>{42101, -107703}));
  auto point = LocationPoint(*demo);
  ASSERT_TRUE(point.has_value());
  EXPECT_EQ(Hex(point->Bytes()), kDemoLocationPoint);

  // Short and long JSON bytes, the 43-byte one above l and so reduced.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (const auto& indices : {std::vector<std::int64_t>{0, 0}, std::vector<std::int64_t>{-1, 7},
                              std::vector<std::int64_t>{kMin, kMin}}) {
    const SafeLatitudeLongitude cell{indices};
    auto located = LocationPoint(cell);
    ASSERT_TRUE(located.has_value());
    EXPECT_EQ(Hex(located->Bytes()), ReferencePoint(*cell.Bytes())) << *cell.Bytes();
  }
}

TEST(CheckAddress, MatchesTheCellOfTheAddressAndNoOther) {
  const struct {
    double lat, lon;
  } coordinates[] = {{37.8199, -122.4783}, {-33.8568, 151.2153}, {0, 0}, {90, 180}, {-90, -180}};
  for (const auto& c : coordinates) {
    auto info = GenerateAddress(c.lat, c.lon, 64);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(CheckAddress(*info, c.lat, c.lon), true) << c.lat << "," << c.lon;
    // 0.002 degrees of latitude are about 220 m: a neighbouring cell, never the same one.
    const double neighbour = c.lat > 0 ? c.lat - 0.002 : c.lat + 0.002;
    EXPECT_EQ(CheckAddress(*info, neighbour, c.lon), false) << c.lat << "," << c.lon;
  }
  // Another coordinate in the demonstration cell: the check is of the cell, not the coordinate.
  auto demo = GenerateAddress(37.8199, -122.4783, 64);
  ASSERT_TRUE(demo.has_value());
  EXPECT_EQ(CheckAddress(*demo, 37.81993, -122.47835), true);
}

// Great-circle metres on the grid's sphere between two coordinates, apart from the library's
// cell geometry: the distance to a far cell is this to within the cell's size.
double Haversine(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRadians = 3.141592653589793 / 180;
  const double a = std::pow(std::sin((lat2 - lat1) * kRadians / 2), 2) +
                   std::cos(lat1 * kRadians) * std::cos(lat2 * kRadians) *
                       std::pow(std::sin((lon2 - lon1) * kRadians / 2), 2);
  return 2 * (111319.9 * 180 / 3.141592653589793) * std::asin(std::sqrt(a));
}

TEST(AddressJudge, GivesTheReasonAndTheDistanceOfAMismatch) {
  auto info = GenerateAddress(37.8199, -122.4783, 64);
  ASSERT_TRUE(info.has_value());
  // Where the record is judged: its own coordinate, a cell or two to the south and to the east
  // (at least 100 m away, so never its own cell), and another continent.
  const Coordinate cases[] = {
      {37.8199, -122.4783}, {37.8184, -122.4783}, {37.8199, -122.4766}, {48.8584, 2.2945}};
  for (const std::optional<double> within : {std::optional<double>{}, std::optional(200.0)}) {
    AddressJudge judge(within, 2);
    for (const auto& c : cases) {
      auto verdict = judge.Judge(*info, c);
      ASSERT_TRUE(verdict.has_value()) << verdict.error().message;
      const double expected = Haversine(37.8199, -122.4783, c.lat, c.lon);
      EXPECT_EQ(verdict->match, expected == 0 || (within && expected < 200)) << c.lat;
      if (verdict->match) {
        EXPECT_EQ(verdict->reason, std::nullopt);
        EXPECT_EQ(verdict->distance, std::nullopt);
        continue;
      }
      EXPECT_EQ(verdict->reason, "another cell");
      ASSERT_TRUE(verdict->distance.has_value());
      // The distance is to the cell's nearest edge, not its coordinate: at most a cell less.
      EXPECT_LE(*verdict->distance, expected + 1) << c.lat;
      EXPECT_GE(*verdict->distance, expected - 150) << c.lat;
    }
  }
}

TEST(AddressJudge, TellsACommitmentToNoCellAndNamesABadField) {
  auto info = GenerateAddress(0, 0, 64);
  ASSERT_TRUE(info.has_value());
  // The public key's own point as the commitment: the difference is the identity, no cell's.
  AddressInfo nowhere = *info;
  const ed25519::Group group;
  const auto key = group.Decode(
      {reinterpret_cast<const std::uint8_t*>(info->PublicKey.data()), info->PublicKey.size()});
  ASSERT_TRUE(key.has_value());
  const auto twice = group.Add(*key, *key);
  nowhere.LocationCommitment = AsText(twice.Bytes());
  const CellLocator locator = CellLocator::Build(2);
  AddressJudge judge(std::nullopt, [&]() -> const CellLocator& { return locator; });
  auto verdict = judge.Judge(nowhere, Coordinate{.lat = 0, .lon = 0});
  ASSERT_TRUE(verdict.has_value()) << verdict.error().message;
  EXPECT_EQ(*verdict,
            (AddressVerdict{.match = false, .reason = "no cell on Earth", .distance = {}}));

  // y = 2^255 - 1 is above the field's prime: never an encoding, whatever the key drawn.
  AddressInfo badKey = *info;
  badKey.PublicKey = std::string(32, static_cast<char>(0xff));
  auto refused = judge.Judge(badKey, Coordinate{.lat = 0, .lon = 0});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message.substr(0, 12), "public key: ");
}

TEST(CheckAddress, RefusesRecordsWhoseEncodingsAreNotPoints) {
  auto info = GenerateAddress(37.8199, -122.4783, 64);
  ASSERT_TRUE(info.has_value());
  const std::string identity = AsText(ed25519::Point().Bytes());

  AddressInfo badKey = *info;
  badKey.PublicKey = identity;
  auto checked = CheckAddress(badKey, 37.8199, -122.4783);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message, "public key: not a valid point of the prime-order subgroup");

  AddressInfo badCommitment = *info;
  badCommitment.LocationCommitment = info->LocationCommitment.substr(1);
  checked = CheckAddress(badCommitment, 37.8199, -122.4783);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message, "location commitment: a point encoding has 32 bytes, not 31");
}

TEST(DecodeHex, ReadsExactlyTheDigitsOfTheSize) {
  std::string digits;
  for (int i = 0; i < 64; ++i) digits += "0123456789abcdefABCDEF"[i % 22];
  auto bytes = DecodeHex(digits, 32);
  ASSERT_TRUE(bytes.has_value());
  std::string lower = digits;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Hex(*bytes), lower);
  EXPECT_EQ(DecodeHex("", 0), std::string());

  const struct {
    std::string text;
    std::string message;
  } refused[] = {
      {std::string(63, 'a'), "expected 64 hexadecimal digits, got 63"},
      {std::string(65, 'a'), "expected 64 hexadecimal digits, got 65"},
      {"", "expected 64 hexadecimal digits, got 0"},
      {std::string("g").append(63, '0'), "not a hexadecimal digit at position 1"},
      {std::string(63, '0') + "G", "not a hexadecimal digit at position 64"},
      {std::string("0x").append(62, '0'), "not a hexadecimal digit at position 2"},
      {std::string(10, '0') + std::string(" ").append(53, '0'),
       "not a hexadecimal digit at position 11"},
      {std::string(20, '0') + std::string("-1").append(42, '0'),
       "not a hexadecimal digit at position 21"},
  };
  for (const auto& c : refused) {
    auto decoded = DecodeHex(c.text, 32);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace ovrin
