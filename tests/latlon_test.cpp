#include "ovrin/common/latlon.hpp"

#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.hpp"
#include "test_text.hpp"

namespace ovrin {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct GridCase {
  double lat, lon, precision;
  std::int64_t latIndex, longIndex;
};

TEST(GridCell, IsTheTwoIndexFormOfTheCell) {
  const GridCell demo{.latIndex = 42101, .lonIndex = -107703};
  EXPECT_EQ(demo.Bytes(), "[42101,-107703]");
  EXPECT_EQ(demo.Text(), "[42101 -107703]");
  EXPECT_EQ(GridCellOf(37.8199, -122.4783, 100), demo);
  EXPECT_EQ(GridCell::Of(demo.Safe()), demo);
  EXPECT_FALSE(GridCellOf(0, 0, 0).has_value());
  // Every list but one of two indices is no cell.
  const std::optional<std::vector<std::int64_t>> others[] = {
      std::nullopt, std::vector<std::int64_t>{}, std::vector<std::int64_t>{1},
      std::vector<std::int64_t>{1, 2, 3}};
  for (const auto& indices : others) {
    EXPECT_EQ(GridCell::Of(SafeLatitudeLongitude{indices}), std::nullopt);
  }
  // The same cell as the specified form, the same bytes, wherever the coordinate is.
  for (const double lat : {-90.0, -33.8568, 0.0, 48.8584, 90.0}) {
    for (const double lon : {-180.0, -0.0001, 2.2945, 180.0}) {
      auto safe = ConvertToPrecisionGrid(lat, lon, 100);
      auto cell = GridCellOf(lat, lon, 100);
      ASSERT_TRUE(safe.has_value() && cell.has_value());
      EXPECT_EQ(GridCell::Of(*safe), *cell) << lat << "," << lon;
      EXPECT_EQ(safe->Bytes(), cell->Bytes());
    }
  }
}

TEST(ConvertToPrecisionGrid, Cells) {
  const GridCase cases[] = {
      {37.8199, -122.4783, 100, 42101, -107703},  // the demonstration coordinate
      {-37.8199, 122.4783, 100, -42101, 107703},
      {37.8199, -122.4783, 1, 4210107, -10770285},
      {37.8199, -122.4783, kInf, 0, 0},
      {0, 0, 100, 0, 0},
      {-0.0, -0.0, 100, 0, 0},
      {0, 180, 100, 0, 200376},
      {0, -180, 100, 0, -200376},
      {1, 0, 100, 1113, 0},
      // At the poles cos is about 6.1e-17, never zero: the longitude index stays 0.
      {90, 180, 100, 100188, 0},
      {-90, -180, 100, -100188, 0},
      {90, 1e6, 100, 100188, 0},
      {-90, -1e6, 100, -100188, 0},
      // Exact halves round away from zero; the largest double below 0.5 rounds to 0.
      {0.5, 0, 111319.9, 1, 0},
      {-0.5, 0, 111319.9, -1, 0},
      {2.5, 0, 111319.9, 3, 0},
      {0, 0.5, 111319.9, 0, 1},
      {0, -0.5, 111319.9, 0, -1},
      {0.49999999999999994, 0, 111319.9, 0, 0},
      // 1.5 * 111319.9 rounds down, so the quotient is 1.4999999999999998, not 1.5.
      {1.5, 0, 111319.9, 1, 0},
      // Out of the 64-bit range and NaN saturate to INT64_MIN.
      {37.8199, -122.4783, 1e-300, kMin, kMin},
      {37.8199, -122.4783, std::numeric_limits<double>::denorm_min(), kMin, kMin},
      {kNaN, 0, 100, kMin, kMin},
      {kInf, 0, 100, kMin, kMin},
      {0, kNaN, 100, 0, kMin},
      {0, 1e20, 100, 0, kMin},
      // The edges of the range, where the quotient is exactly -2^63, 2^62 and 2^63: the first two
      // convert, the last saturates without an out-of-range conversion.
      {-1, 0, 111319.9 * 0x1p-63, kMin, 0},
      {1, 0, 111319.9 * 0x1p-62, std::int64_t{1} << 62, 0},
      {1, 0, 111319.9 * 0x1p-63, kMin, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "(" << c.lat << ", " << c.lon << ", " << c.precision << ")");
    auto cell = ConvertToPrecisionGrid(c.lat, c.lon, c.precision);
    ASSERT_TRUE(cell.has_value());
    EXPECT_EQ(cell->indices, (std::vector<std::int64_t>{c.latIndex, c.longIndex}));
  }
}

TEST(ConvertToPrecisionGrid, DemonstrationIntermediatesOnThisPlatform) {
  // The cell hangs on these exact doubles; a different cosine or a fused multiply-add shows here.
  const double lat = 37.8199, lon = -122.4783;
  const double cosine = std::cos((3.141592653589793 * lat) / 180.0);
  EXPECT_EQ((lat * 111319.9) / 100, 42101.074860099994);
  EXPECT_EQ(cosine, 0.7899420895238717);
  EXPECT_EQ(111319.9 * cosine, 87936.27441158844);
  EXPECT_EQ((lon * (111319.9 * cosine)) / 100, -107702.85398264854);
}

TEST(ConvertToPrecisionGrid, RefusesPrecisionNotAboveZero) {
  for (double precision : {0.0, -0.0, -100.0, kNaN, -kInf}) {
    auto cell = ConvertToPrecisionGrid(37.8199, -122.4783, precision);
    ASSERT_FALSE(cell.has_value()) << precision;
    EXPECT_EQ(cell.error().message, "precision must be greater than zero");
  }
}

TEST(CheckCoordinate, RangesIncludeTheirEndsAndTheFailureNamesItsHalf) {
  for (const auto& [lat, lon] : {std::pair{90.0, 180.0}, {-90.0, -180.0}, {-0.0, 0.0}}) {
    EXPECT_TRUE(CheckCoordinate(lat, lon)) << lat << "," << lon;
  }
  const struct {
    double lat, lon;
    const char* message;
  } refused[] = {
      {std::nextafter(90.0, 91.0), 0, "latitude: 90.00000000000001 is outside [-90, 90]"},
      {-91, 0, "latitude: -91 is outside [-90, 90]"},
      {kNaN, 0, "latitude: nan is outside [-90, 90]"},
      {-kInf, 0, "latitude: -inf is outside [-90, 90]"},
      {0, std::nextafter(-180.0, -181.0), "longitude: -180.00000000000003 is outside [-180, 180]"},
      {0, kInf, "longitude: inf is outside [-180, 180]"},
      {kNaN, kNaN, "latitude: nan is outside [-90, 90]"},
  };
  for (const auto& c : refused) {
    const Status checked = CheckCoordinate(c.lat, c.lon);
    ASSERT_FALSE(checked) << c.message;
    EXPECT_EQ(checked.error().message, c.message);
  }
  EXPECT_EQ(CheckLatitude(-90.5).error().message, "-90.5 is outside [-90, 90]");
  EXPECT_EQ(CheckLongitude(200).error().message, "200 is outside [-180, 180]");
}

// A refused precision is one whose cells stop fitting: the grid then saturates, at the latest at
// longitude 180 on the equator; every accepted one leaves the extreme coordinates real cells.
TEST(CheckPrecision, RefusesWhatTheGridCannotIndex) {
  const struct {
    double precision;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {100, nullptr},
      {1e-11, nullptr},
      {2.2e-12, nullptr},
      {1e300, nullptr},
      {2.1e-12, "2.1e-12 is too small: the cells' indices would not fit in 64 bits"},
      {1e-300, "1e-300 is too small: the cells' indices would not fit in 64 bits"},
      {0, "0 is not greater than zero"},
      {-0.0, "-0 is not greater than zero"},
      {-1, "-1 is not greater than zero"},
      {kNaN, "nan is not greater than zero"},
      {kInf, "inf is not a finite number"},
  };
  for (const auto& c : cases) {
    const Status checked = CheckPrecision(c.precision);
    if (c.message == nullptr) {
      EXPECT_TRUE(checked) << c.precision << ": " << checked.error().message;
      for (const auto& [lat, lon] : {std::pair{0.0, 180.0}, {0.0, -180.0}, {90.0, 0.0}}) {
        const auto cell = ConvertToPrecisionGrid(lat, lon, c.precision);
        ASSERT_TRUE(cell);
        EXPECT_NE(cell->indices->at(0), kMin) << c.precision;
        EXPECT_NE(cell->indices->at(1), kMin) << c.precision;
      }
      continue;
    }
    ASSERT_FALSE(checked) << c.precision;
    EXPECT_EQ(checked.error().message, c.message);
    if (c.precision > 0 && c.precision < 1) {
      EXPECT_EQ(ConvertToPrecisionGrid(0, 180, c.precision)->indices->at(1), kMin);
    }
  }
}

TEST(SafeLatitudeLongitude, JsonBytesAndText) {
  struct Case {
    std::optional<std::vector<std::int64_t>> indices;
    std::string json, text;
  };
  const Case cases[] = {
      {std::vector<std::int64_t>{42101, -107703}, "[42101,-107703]", "[42101 -107703]"},
      {std::vector<std::int64_t>{0, 0}, "[0,0]", "[0 0]"},
      {std::vector<std::int64_t>{kMin, kMin}, "[-9223372036854775808,-9223372036854775808]",
       "[-9223372036854775808 -9223372036854775808]"},
      {std::vector<std::int64_t>{kMax, 7, -1}, "[9223372036854775807,7,-1]",
       "[9223372036854775807 7 -1]"},
      {std::vector<std::int64_t>{}, "[]", "[]"},
      {std::nullopt, "null", "[]"},
  };
  for (const auto& c : cases) {
    SafeLatitudeLongitude cell{c.indices};
    auto json = cell.Bytes();
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(*json, c.json);
    EXPECT_EQ(cell.Text(), c.text);
  }
}

// The little-endian value of `bytes` modulo l, computed with GMP.
std::string LocationScalarReference(std::string_view bytes) {
  mpz_t v, l;
  mpz_inits(v, l, nullptr);
  mpz_import(v, bytes.size(), -1, 1, 0, 0, bytes.data());
  mpz_set_str(l, testing::kOrderDec, 10);
  mpz_mod(v, v, l);
  std::string out = testing::Dec(v);
  mpz_clears(v, l, nullptr);
  return out;
}

using testing::Hex;
using testing::kDemoLocationPoint;

TEST(CommitLocation, DemonstrationCell) {
  EXPECT_EQ(LocationScalarReference("[42101,-107703]"), "483921830773719930322613411488347227");
  const auto location = testing::Bytes("[42101,-107703]");
  // With a zero secret the commitment is the location's own multiple of B.
  auto zero = CommitLocation(ed25519::Scalar{}, location);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(Hex(zero->commitment.Bytes()), kDemoLocationPoint);
  // With any secret, the commitment minus the secret's multiple is that same point.
  ed25519::Group group;
  auto secret = group.RandomScalar();
  ASSERT_TRUE(secret.has_value());
  auto commitment = CommitLocation(*secret, location);
  ASSERT_TRUE(commitment.has_value());
  EXPECT_EQ(Hex(group.Sub(commitment->commitment, group.BaseMul(*secret)).Bytes()),
            kDemoLocationPoint);
}

TEST(CommitLocation, DependsOnlyOnTheValueModuloTheOrder) {
  ed25519::Group group;
  auto secret = group.RandomScalar();
  ASSERT_TRUE(secret.has_value());
  auto commit = [&](std::string_view bytes) {
    return CommitLocation(*secret, testing::Bytes(bytes))->commitment;
  };
  EXPECT_EQ(commit(""), group.BaseMul(*secret));
  EXPECT_EQ(commit(std::string("[1,2]") + std::string(40, '\0')), commit("[1,2]"));
  // l itself, little-endian, commits like an empty string.
  const std::array<std::uint8_t, 32> order = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                              0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                              0,    0,    0,    0,    0,    0,    0,    0,
                                              0,    0,    0,    0,    0,    0,    0,    0x10};
  EXPECT_EQ(commit(std::string(order.begin(), order.end())), commit(""));
  // The saturated cell's 43 JSON bytes exceed l and are reduced.
  const std::string saturated = "[-9223372036854775808,-9223372036854775808]";
  auto reduced = group.ScalarFromBytes(testing::Bytes(saturated));
  EXPECT_EQ(reduced.Bytes(), testing::ReduceModOrder(testing::Bytes(saturated)));
  EXPECT_EQ(commit(saturated), group.Add(group.BaseMul(*secret), group.BaseMul(reduced)));
}

}  // namespace
}  // namespace ovrin
