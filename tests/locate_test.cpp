// Finding the cell of a record. Records are made by GenerateAddress for coordinates, or directly
// from a cell with libsodium (the cell's JSON bytes written here, read little-endian), and each
// must be located to its cell.
#include "ovrin/common/locate.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <valgrind/valgrind.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <thread>

#include "ovrin/common/check.hpp"
#include "test_support.hpp"

namespace ovrin {
namespace {

// Valgrind, and the sanitizers' unoptimised builds, take a second or more for each record located
// over the whole Earth: such runs locate fewer.
bool SlowRun() { return testing::kSanitizedBuild || RUNNING_ON_VALGRIND != 0; }

std::string Text(const std::array<std::uint8_t, 32>& bytes) { return {bytes.begin(), bytes.end()}; }

// A record that commits to the cell [latIndex, lonIndex], made apart from the library: the
// private key k from `seed`, PublicKey = k B and LocationCommitment = (k + s) B, where s is the
// cell's JSON bytes as this test writes them, read little-endian.
AddressInfo RecordOfCell(std::int64_t latIndex, std::int64_t lonIndex, std::uint32_t seed = 1) {
  char json[64];
  const int length =
      std::snprintf(json, sizeof json, "[%" PRId64 ",%" PRId64 "]", latIndex, lonIndex);
  std::array<std::uint8_t, 32> s{};
  std::copy(json, json + length, s.begin());  // at most 43 bytes for any cell; these are short
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> wide(64);
  for (auto& b : wide) b = static_cast<std::uint8_t>(rng());
  const auto k = testing::ReduceModOrder(wide);
  std::array<std::uint8_t, 32> sum{}, publicKey{}, commitment{};
  crypto_core_ed25519_scalar_add(sum.data(), k.data(), s.data());
  (void)crypto_scalarmult_ed25519_base_noclamp(publicKey.data(), k.data());
  (void)crypto_scalarmult_ed25519_base_noclamp(commitment.data(), sum.data());
  return {Text(publicKey), Text(commitment), "1|1"};
}

std::vector<std::int64_t> Indices(std::int64_t latIndex, std::int64_t lonIndex) {
  return {latIndex, lonIndex};
}

// Every cell of a small range around the places where an index gains a digit, with a record
// made for it and located with a table of that range: a cell that a coordinate on Earth gives
// is found, one that none gives is reported as such.
TEST(LocateAddress, FindsEveryCellOfARangeWhereTheDigitsChange) {
  const bool slow = SlowRun();
  const CellRange ranges[] = {
      {-12, 12, -12, 12},        // 9 -> 10 and -9 -> -10 on both axes, 0 and -1
      {-2, 2, 99997, 100002},    // 99999 -> 100000 in longitude
      {-2, 2, -100002, -99997},  // -99999 -> -100000
      {99997, 100002, -2, 2},    // in latitude
      {-100002, -99997, -2, 2},  //
      {100186, 100188, -3, 3},   // the northernmost cells: few longitudes occur
      {-1, 1, 200374, 200376},   // the last longitude index east of the equator
  };
  for (const CellRange& range : ranges) {
    SCOPED_TRACE("latitude indices " + std::to_string(range.latMin) + " ... " +
                 std::to_string(range.latMax));
    const CellLocator locator = CellLocator::Build(3, range);
    EXPECT_EQ(locator.Range(), range);
    const std::int64_t step = slow && range.latMax - range.latMin > 10 ? 4 : 1;
    for (std::int64_t lat = range.latMin; lat <= range.latMax; lat += step) {
      for (std::int64_t lon = range.lonMin; lon <= range.lonMax; lon += step) {
        const auto located = LocateAddress(locator, RecordOfCell(lat, lon, 7));
        if (IsEarthCell(lat, lon)) {
          ASSERT_TRUE(located.has_value()) << lat << "," << lon << ": " << located.error().message;
          EXPECT_EQ(located->indices, Indices(lat, lon));
        } else {
          ASSERT_FALSE(located.has_value()) << lat << "," << lon;
          EXPECT_EQ(located.error().message,
                    "commits to [" + std::to_string(lat) + "," + std::to_string(lon) +
                        "], the cell of no coordinate within latitude [-90, 90] and longitude "
                        "[-180, 180]");
        }
      }
    }
  }
}

TEST(LocateAddress, ACellOutsideTheTablesRangeIsNotFound) {
  const CellLocator locator = CellLocator::Build(2, {-5, 5, -5, 5});
  for (const auto& [lat, lon] :
       {std::pair<std::int64_t, std::int64_t>{6, 0}, {0, -6}, {42101, -107703}}) {
    const auto located = LocateAddress(locator, RecordOfCell(lat, lon));
    ASSERT_FALSE(located.has_value());
    EXPECT_EQ(located.error().message,
              "commits to no cell with latitude index in [-5, 5] and longitude index in [-5, 5]");
  }
  // A range beyond the Earth's is clipped to it; an empty one finds nothing.
  EXPECT_EQ(CellLocator::Build(1, {100180, 100300, -400000, -200370}).Range(),
            (CellRange{100180, 100188, -200376, -200370}));
  const CellLocator empty = CellLocator::Build(1, {5, 4, 0, 0});
  EXPECT_FALSE(LocateAddress(empty, RecordOfCell(0, 0)).has_value());
}

TEST(LocateAddress, RefusesRecordsWhoseEncodingsAreNotPoints) {
  const CellLocator locator = CellLocator::Build(1, {-1, 1, -1, 1});
  const AddressInfo good = RecordOfCell(1, 1);
  ASSERT_TRUE(LocateAddress(locator, good).has_value());
  const std::string identity = Text(ed25519::Point().Bytes());
  std::string noPoint(32, '\0');
  noPoint[0] = 2;  // y = 2 has no x
  const struct {
    AddressInfo info;
    std::string reason;
  } cases[] = {
      {{identity, good.LocationCommitment, ""},
       "public key: not a valid point of the prime-order subgroup"},
      {{good.PublicKey, noPoint, ""},
       "location commitment: not a valid point of the prime-order subgroup"},
      {{good.PublicKey, good.LocationCommitment.substr(1), ""},
       "location commitment: a point encoding has 32 bytes, not 31"},
      {{"", good.LocationCommitment, ""}, "public key: a point encoding has 32 bytes, not 0"},
  };
  for (const auto& c : cases) {
    const auto located = LocateAddress(locator, c.info);
    ASSERT_FALSE(located.has_value()) << c.reason;
    EXPECT_EQ(located.error().message, c.reason);
  }
}

// The whole Earth, once: records made by GenerateAddress at coordinates spread over it.
TEST(LocateAddress, FindsTheCellOfAddressesAllOverTheEarth) {
  const struct {
    double lat, lon;
  } all[] = {
      {90, 0},
      {90, 180},
      {-90, -180},
      {89.9997, 180},
      {-89.9997, -180},
      {89.83, 179.9},
      {0, 180},
      {0, -180},
      {45, 179.9999},
      {45, -179.9999},
      {-60, 180},
      {0, 0},
      {0, 2},
      {37.8199, -122.4783},
      {-33.8568, 151.2153},
      {51.4779, 0},
      {0.0081, 0.0081},
      {0.0089, 0.0089},
      {-0.0081, -0.0081},
      {-0.0089, -0.0089},
      {89.8303, 0},
      {89.8312, 0},
      {-89.8303, 0},
      {-89.8312, 0},
      {0, 89.8303},
      {0, 89.8312},
      {0, -89.8303},
      {0, -89.8312},
      {-45.5, 100.25},
      {12.3456, -45.6789},
  };
  const bool slow = SlowRun();
  const CellLocator locator = CellLocator::Build(std::max(2U, std::thread::hardware_concurrency()));
  EXPECT_EQ(locator.Range(), kEarthCells);
  std::size_t tried = 0;
  for (const auto& c : all) {
    // A slow run takes the poles, the antimeridian and the demonstration coordinate.
    if (slow && ++tried > 4 && c.lat != 37.8199) continue;
    SCOPED_TRACE(std::to_string(c.lat) + "," + std::to_string(c.lon));
    const auto info = GenerateAddress(c.lat, c.lon, 64);
    ASSERT_TRUE(info.has_value());
    const auto expected = AddressCell(c.lat, c.lon);
    ASSERT_TRUE(expected.has_value());
    const auto located = LocateAddress(locator, *info);
    ASSERT_TRUE(located.has_value()) << located.error().message;
    EXPECT_EQ(located->indices, expected->indices);

    // The centre is a coordinate on Earth whose cell is the located one.
    const auto& indices = *located->indices;
    const auto centre = CellCentre(indices[0], indices[1]);
    ASSERT_TRUE(centre.has_value()) << centre.error().message;
    EXPECT_LE(std::abs(centre->lat), 90);
    EXPECT_LE(std::abs(centre->lon), 180);
    EXPECT_EQ(AddressCell(centre->lat, centre->lon)->indices, located->indices);
  }

  // Coordinates the library accepts beyond the range: one whose cell lies beyond every index of
  // the range, and one near the pole whose cell is in the table's rectangle but no coordinate on
  // Earth gives (only a few longitude indices occur there).
  const auto far = GenerateAddress(0, 200, 64);
  ASSERT_TRUE(far.has_value());
  auto located = LocateAddress(locator, *far);
  ASSERT_FALSE(located.has_value());
  EXPECT_EQ(located.error().message,
            "commits to no cell of a coordinate within latitude [-90, 90] and longitude [-180, "
            "180]");
  if (!slow) {
    const auto beyond = GenerateAddress(89.99, 500, 64);
    ASSERT_TRUE(beyond.has_value());
    const auto cell = AddressCell(89.99, 500);
    ASSERT_TRUE(cell.has_value());
    located = LocateAddress(locator, *beyond);
    ASSERT_FALSE(located.has_value());
    EXPECT_EQ(located.error().message,
              "commits to " + *cell->Bytes() +
                  ", the cell of no coordinate within latitude [-90, 90] and longitude [-180, "
                  "180]");
  }
}

// The latitude nearest the equator that gives `latIndex`, found by stepping from an estimate one
// double at a time: there the cells of the index reach farthest east and west.
double NearestLatitude(std::int64_t latIndex) {
  const auto index = [](double lat) { return (*AddressCell(lat, 0)->indices)[0]; };
  const double infinity = std::numeric_limits<double>::infinity();
  const double toward = latIndex > 0 ? -infinity : infinity;  // toward the equator
  const double half = latIndex > 0 ? -0.5 : 0.5;
  double lat = (static_cast<double>(latIndex) + half) * 100 / 111319.9;
  while (index(lat) != latIndex) lat = std::nextafter(lat, -toward);
  while (index(std::nextafter(lat, toward)) == latIndex) lat = std::nextafter(lat, toward);
  return std::clamp(lat, -90.0, 90.0);
}

TEST(IsEarthCell, LongitudesReachAsFarAsLongitude180AtTheCellsEdgeNearestTheEquator) {
  for (const std::int64_t latIndex :
       {1, 2, 1113, 50000, 99999, 100000, 100150, 100187, 100188, -1, -77777, -100187, -100188}) {
    SCOPED_TRACE(latIndex);
    const double lat = NearestLatitude(latIndex);
    const std::int64_t east = (*AddressCell(lat, 180)->indices)[1];
    EXPECT_EQ((*AddressCell(lat, -180)->indices)[1], -east);
    EXPECT_TRUE(IsEarthCell(latIndex, east));
    EXPECT_TRUE(IsEarthCell(latIndex, -east));
    EXPECT_TRUE(IsEarthCell(latIndex, 0));
    EXPECT_FALSE(IsEarthCell(latIndex, east + 1));
    EXPECT_FALSE(IsEarthCell(latIndex, -east - 1));
    for (const std::int64_t lonIndex : {east, -east, east / 2}) {
      const auto centre = CellCentre(latIndex, lonIndex);
      ASSERT_TRUE(centre.has_value());
      EXPECT_EQ(AddressCell(centre->lat, centre->lon)->indices, Indices(latIndex, lonIndex));
    }
  }
  EXPECT_TRUE(IsEarthCell(0, 200376));
  EXPECT_TRUE(IsEarthCell(0, -200376));
  EXPECT_FALSE(IsEarthCell(0, 200377));
  EXPECT_FALSE(IsEarthCell(100189, 0));
  EXPECT_FALSE(IsEarthCell(-100189, 0));
  // At latitude 90 itself every longitude gives index 0, but the northernmost cells begin at
  // 89.99963, where 180 degrees of longitude are some 130 m.
  const std::int64_t east = (*AddressCell(NearestLatitude(100188), 180)->indices)[1];
  EXPECT_EQ(east, 1);
  const auto none = CellCentre(100188, 2);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message,
            "[100188,2] is the cell of no coordinate within latitude [-90, 90] and longitude "
            "[-180, 180]");
  // The centre of an ordinary cell is its middle: the demonstration cell's.
  const auto demo = CellCentre(42101, -107703);
  ASSERT_TRUE(demo.has_value());
  EXPECT_NEAR(demo->lat, 42101 * 100 / 111319.9, 1e-9);
  EXPECT_NEAR(demo->lon, -107703 * 100 / (111319.9 * std::cos(demo->lat * M_PI / 180)), 1e-9);
}

TEST(LocateAddresses, HandsOnEveryResultInOrderOnManyThreads) {
  const CellLocator locator = CellLocator::Build(2, {-20, 20, -20, 20});
  // Cells inside the range and, every seventh, outside it: those get their reason, in place.
  std::vector<std::pair<std::int64_t, std::int64_t>> cells;
  for (std::int64_t i = 0; i < 60; ++i) {
    cells.emplace_back(i % 7 == 3 ? 21 : (i * 13) % 41 - 20, (i * 29) % 41 - 20);
  }
  for (const unsigned jobs : {1U, 4U}) {
    SCOPED_TRACE(jobs);
    std::size_t next = 0, sunk = 0;
    const Status status = LocateAddresses(
        locator,
        [&]() -> Result<std::optional<AddressInfo>> {
          if (next == cells.size()) return std::nullopt;
          const auto [lat, lon] = cells[next];
          return RecordOfCell(lat, lon, static_cast<std::uint32_t>(next++));
        },
        jobs,
        [&](const AddressInfo& info, const Result<SafeLatitudeLongitude>& cell) -> Status {
          const auto [lat, lon] = cells[sunk];
          EXPECT_EQ(info.PublicKey,
                    RecordOfCell(lat, lon, static_cast<std::uint32_t>(sunk)).PublicKey);
          if (lat == 21) {
            EXPECT_FALSE(cell.has_value()) << sunk;
          } else {
            EXPECT_EQ(cell ? cell->indices : std::nullopt, Indices(lat, lon)) << sunk;
          }
          ++sunk;
          return {};
        });
    EXPECT_TRUE(status.has_value());
    EXPECT_EQ(sunk, cells.size());
  }

  // An error of the input comes after every result before it; one of the sink stops the batch.
  for (const unsigned jobs : {1U, 3U}) {
    std::size_t next = 0, sunk = 0;
    const Status bad = LocateAddresses(
        locator,
        [&]() -> Result<std::optional<AddressInfo>> {
          if (next == 10) return Fail("line 11: not a record");
          return RecordOfCell(1, 2, static_cast<std::uint32_t>(next++));
        },
        jobs,
        [&](const AddressInfo&, const Result<SafeLatitudeLongitude>&) -> Status {
          ++sunk;
          return {};
        });
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "line 11: not a record");
    EXPECT_EQ(sunk, 10U);
    sunk = 0;
    const Status full = LocateAddresses(
        locator, [&]() -> Result<std::optional<AddressInfo>> { return RecordOfCell(1, 2); }, jobs,
        [&](const AddressInfo&, const Result<SafeLatitudeLongitude>&) -> Status {
          return ++sunk == 3 ? Fail("output full") : Status{};
        });
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().message, "output full");
    EXPECT_EQ(sunk, 3U);
  }
}

}  // namespace
}  // namespace ovrin
