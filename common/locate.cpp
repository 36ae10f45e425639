#include "ovrin/common/locate.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/grid.hpp"
#include "ovrin/common/cell.hpp"
#include "ovrin/platform/panic.hpp"
#include "platform/ed25519_vartime.hpp"

namespace ovrin {

namespace vt = ed25519::vartime;

namespace {

using Scalar32 = std::array<std::uint8_t, 32>;

// Points brought to affine form with one inversion.
constexpr std::size_t kBatch = 512;
// Longitude indices that a thread building the table takes at a time.
constexpr std::int64_t kSegment = 4096;
// The longest text of an index in kEarthCells: "-200376".
constexpr int kLongestText = 7;

// Indices of one sign and one number of digits, walked from the smallest magnitude up: their
// texts have one length and differ in the digits alone.
struct DigitRun {
  bool negative;
  int digits;
  std::int64_t first, last;  // magnitudes, first <= last

  [[nodiscard]] std::int64_t Index(std::int64_t magnitude) const {
    return negative ? -magnitude : magnitude;
  }
  [[nodiscard]] int Length() const { return digits + (negative ? 1 : 0); }
};

std::vector<DigitRun> DigitRuns(std::int64_t min, std::int64_t max) {
  std::vector<DigitRun> runs;
  const auto add = [&](bool negative, std::int64_t lo, std::int64_t hi) {
    std::int64_t low = 0, high = 9;  // the magnitudes with `digits` digits
    for (int digits = 1; low <= hi; ++digits) {
      const std::int64_t first = std::max(lo, low), last = std::min(hi, high);
      if (first <= last) runs.push_back({negative, digits, first, last});
      low = high + 1;
      high = high * 10 + 9;
    }
  };
  if (min < 0) add(true, max < 0 ? -max : 1, -min);
  if (max >= 0) add(false, std::max<std::int64_t>(min, 0), max);
  return runs;
}

int TrailingNines(std::int64_t magnitude) {
  int nines = 0;
  for (; magnitude % 10 == 9; magnitude /= 10) ++nines;
  return nines;
}

std::string IndexText(std::int64_t index) {
  char digits[24];
  return {digits, std::to_chars(digits, digits + sizeof digits, index).ptr};
}

// Appended piece by piece: g++ 12 warns of a bogus overlap in chains of operator+ on strings.
std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (const std::string_view piece : pieces) out.append(piece);
  return out;
}

// Bytes read little-endian; every text here is far below 32 bytes, so its value is below l.
Scalar32 ScalarOf(std::string_view bytes) {
  Scalar32 s{};
  std::copy(bytes.begin(), bytes.end(), s.begin());
  return s;
}

Scalar32 PowerOf256(int exponent) {
  Scalar32 s{};
  s.at(static_cast<std::size_t>(exponent)) = 1;
  return s;
}

Scalar32 MulScalars(const Scalar32& a, const Scalar32& b) {
  Scalar32 product;
  crypto_core_ed25519_scalar_mul(product.data(), a.data(), b.data());
  return product;
}

// How the value of a text changes when the magnitude in it, whose last digit sits at byte
// `units`, goes up by one past `nines` trailing nines: each of those digits falls from '9' to
// '0' and the digit before them rises by one.
Scalar32 StepScalar(int units, int nines) {
  Scalar32 fallen{};
  for (int j = 0; j < nines; ++j) fallen.at(static_cast<std::size_t>(units - j)) = 9;
  Scalar32 step;
  crypto_core_ed25519_scalar_sub(step.data(), PowerOf256(units - nines).data(), fallen.data());
  return step;
}

// s B, for an s that is not 0 modulo l.
vt::Extended BaseMultiple(const Scalar32& s) {
  Scalar32 encoding;
  (void)crypto_scalarmult_ed25519_base_noclamp(encoding.data(), s.data());
  const auto point = vt::Decode(encoding);
  if (!point) Panic("ed25519: a multiple of the base point did not decode");
  return *point;
}

vt::Niels NegatedBaseMultiple(const Scalar32& s) {
  return vt::Negate(vt::ToNiels(BaseMultiple(s)));
}

// The buffers of one walk: the points of a batch in coordinates, then their hashes.
struct Scratch {
  std::vector<vt::Fe> y = std::vector<vt::Fe>(kBatch), z = std::vector<vt::Fe>(kBatch),
                      inverse = std::vector<vt::Fe>(kBatch);
  std::vector<std::uint64_t> keys = std::vector<std::uint64_t>(kBatch);
  std::vector<std::int64_t> indices = std::vector<std::int64_t>(kBatch);
};

using Steps = std::array<vt::Niels, kLongestText>;

// From `start`, the point of magnitude `first`, one point a magnitude up to `last`, each the one
// before plus steps[trailing nines]; every kBatch of them normalised together and handed to
// `onBatch` as (hash of the affine y, index) pairs. `onBatch` returns true to stop the walk.
template <class OnBatch>
bool Walk(vt::Extended point, const DigitRun& run, std::int64_t first, std::int64_t last,
          const Steps& steps, Scratch& scratch, const OnBatch& onBatch) {
  std::size_t n = 0;
  for (std::int64_t m = first;; ++m) {
    scratch.y[n] = point.Y;
    scratch.z[n] = point.Z;
    scratch.indices[n] = run.Index(m);
    ++n;
    if (n == kBatch || m == last) {
      vt::BatchInvert(std::span(scratch.z).first(n), std::span(scratch.inverse).first(n));
      for (std::size_t i = 0; i < n; ++i) {
        scratch.keys[i] = vt::Low64(vt::Mul(scratch.y[i], scratch.inverse[i]));
      }
      if (onBatch(std::span<const std::uint64_t>(scratch.keys).first(n),
                  std::span<const std::int64_t>(scratch.indices).first(n))) {
        return true;
      }
      n = 0;
    }
    if (m == last) return false;
    point = vt::AddNiels(point, steps.at(static_cast<std::size_t>(TrailingNines(m))));
  }
}

using grid::NearestTheEquator;

std::optional<grid::Interval> Longitudes(double lat, std::int64_t lonIndex) {
  return grid::Longitudes(lat, lonIndex, kAddressPrecision);
}

std::optional<grid::Interval> Latitudes(std::int64_t latIndex) {
  return grid::Latitudes(latIndex, kAddressPrecision);
}

std::string CellText(std::int64_t latIndex, std::int64_t lonIndex) {
  return Join({"[", IndexText(latIndex), ",", IndexText(lonIndex), "]"});
}

constexpr std::string_view kEarth =
    "coordinate within latitude [-90, 90] and longitude [-180, 180]";

}  // namespace

struct CellLocator::Tables {
  CellRange range;

  // The longitude half: for each index, the hash of ("lon]" as a scalar) B, in an
  // open-addressing table with linear probing; a key of 0 marks an empty slot.
  std::size_t slots = 0;
  int shift = 64;
  std::unique_ptr<std::atomic<std::uint64_t>[]> keys;
  std::unique_ptr<std::int32_t[]> lons;

  // The latitude half, walked for each record: for the texts of one length a, the walk starts
  // at -c_a ("[first," as a scalar) B and goes on by -c_a (step) B.
  struct LatitudeRun {
    DigitRun run;
    vt::Niels start;
    Steps steps;
  };
  std::vector<LatitudeRun> latitudes;
  std::array<Scalar32, kLongestText + 1> scale{};  // c_a = 1/256^(a+2) modulo l
  int longest = 0;                                 // the longest latitude text

  void Insert(std::uint64_t key, std::int32_t lon) {
    const std::uint64_t k = key | 1;
    for (std::size_t slot = k >> shift;; slot = (slot + 1) & (slots - 1)) {
      std::uint64_t empty = 0;
      if (keys[slot].compare_exchange_strong(empty, k, std::memory_order_relaxed)) {
        lons[slot] = lon;
        return;
      }
    }
  }

  // Calls `found` with the longitude index of every entry whose key is `key`'s.
  template <class Found>
  void Find(std::uint64_t key, const Found& found) const {
    if (slots == 0) return;
    const std::uint64_t k = key | 1;
    for (std::size_t slot = k >> shift;; slot = (slot + 1) & (slots - 1)) {
      const std::uint64_t held = keys[slot].load(std::memory_order_relaxed);
      if (held == 0) return;
      if (held == k) found(lons[slot]);
    }
  }
};

CellLocator::CellLocator(std::unique_ptr<const Tables> tables) : tables_(std::move(tables)) {}
CellLocator::CellLocator(CellLocator&&) noexcept = default;
CellLocator& CellLocator::operator=(CellLocator&&) noexcept = default;
CellLocator::~CellLocator() = default;

const CellRange& CellLocator::Range() const { return tables_->range; }

CellLocator CellLocator::Build(unsigned jobs, const CellRange& range) {
  auto tables = std::make_unique<Tables>();
  Tables& t = *tables;
  t.range = {std::max(range.latMin, kEarthCells.latMin), std::min(range.latMax, kEarthCells.latMax),
             std::max(range.lonMin, kEarthCells.lonMin),
             std::min(range.lonMax, kEarthCells.lonMax)};

  // The latitude half: a few dozen points.
  for (const DigitRun& run : DigitRuns(t.range.latMin, t.range.latMax)) {
    const int a = run.Length();
    if (a > t.longest) {
      for (int length = t.longest + 1; length <= a; ++length) {
        crypto_core_ed25519_scalar_invert(t.scale.at(static_cast<std::size_t>(length)).data(),
                                          PowerOf256(length + 2).data());
      }
      t.longest = a;
    }
    const Scalar32& c = t.scale.at(static_cast<std::size_t>(a));
    Tables::LatitudeRun latitude{run, {}, {}};
    latitude.start = NegatedBaseMultiple(
        MulScalars(c, ScalarOf(Join({"[", IndexText(run.Index(run.first)), ","}))));
    for (int nines = 0; nines < run.digits; ++nines) {
      latitude.steps.at(static_cast<std::size_t>(nines)) =
          NegatedBaseMultiple(MulScalars(c, StepScalar(a, nines)));
    }
    t.latitudes.push_back(latitude);
  }

  // The longitude half, in segments that the threads take one at a time.
  struct LongitudeRun {
    DigitRun run;
    Steps steps{};
  };
  struct Segment {
    const LongitudeRun* run;
    std::int64_t first, last;
    Scalar32 start;  // "lon]" of `first`, as a scalar
  };
  const std::vector<DigitRun> runs = DigitRuns(t.range.lonMin, t.range.lonMax);
  std::vector<LongitudeRun> longitudes;
  longitudes.reserve(runs.size());
  std::vector<Segment> segments;
  std::size_t entries = 0;
  for (const DigitRun& run : runs) {
    LongitudeRun& longitude = longitudes.emplace_back(LongitudeRun{run});
    for (int nines = 0; nines < run.digits; ++nines) {
      longitude.steps.at(static_cast<std::size_t>(nines)) =
          vt::ToNiels(BaseMultiple(StepScalar(run.Length() - 1, nines)));
    }
    for (std::int64_t first = run.first; first <= run.last; first += kSegment) {
      const std::int64_t last = std::min(run.last, first + kSegment - 1);
      segments.push_back(
          {&longitude, first, last, ScalarOf(Join({IndexText(run.Index(first)), "]"}))});
    }
    entries += static_cast<std::size_t>(run.last - run.first + 1);
  }
  if (entries > 0) {
    t.slots = std::bit_ceil(std::max<std::size_t>(16, 2 * entries));
    t.shift = 64 - std::countr_zero(t.slots);
    t.keys = std::make_unique<std::atomic<std::uint64_t>[]>(t.slots);
    t.lons = std::make_unique<std::int32_t[]>(t.slots);
  }

  const std::size_t threads =
      std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(1, segments.size()));
  // Allocated here, so that the threads allocate nothing.
  std::vector<Scratch> scratch(threads);
  std::atomic<std::size_t> taken{0};
  const auto work = [&](Scratch& mine) {
    for (std::size_t s; (s = taken.fetch_add(1, std::memory_order_relaxed)) < segments.size();) {
      const Segment& segment = segments[s];
      Walk(BaseMultiple(segment.start), segment.run->run, segment.first, segment.last,
           segment.run->steps, mine,
           [&t](std::span<const std::uint64_t> keys, std::span<const std::int64_t> indices) {
             for (std::size_t i = 0; i < keys.size(); ++i) {
               t.Insert(keys[i], static_cast<std::int32_t>(indices[i]));
             }
             return false;
           });
    }
  };
  {
    std::vector<std::jthread> workers;
    try {
      workers.reserve(threads - 1);
      for (std::size_t i = 1; i < threads; ++i) {
        workers.emplace_back([&work, &scratch, i] { work(scratch[i]); });
      }
    } catch (const std::exception&) {
      // Out of threads or memory for them: those already running and this one do the rest.
    }
    work(scratch[0]);
  }  // the workers end here, and what they wrote is seen from here on
  return CellLocator(std::move(tables));
}

Result<SafeLatitudeLongitude> LocateAddress(const CellLocator& locator, const AddressInfo& info) {
  const auto asBytes = [](const std::string& bytes) {
    return std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  };
  const ed25519::Group group;
  auto publicKey = group.Decode(asBytes(info.PublicKey));
  if (!publicKey) return Wrap("public key", publicKey.error());
  auto commitment = group.Decode(asBytes(info.LocationCommitment));
  if (!commitment) return Wrap("location commitment", commitment.error());
  const ed25519::Point target = group.Sub(*commitment, *publicKey);
  const auto decoded = vt::Decode(target.Bytes());
  if (!decoded) Panic("ed25519: a difference of two points did not decode");

  const CellLocator::Tables& t = *locator.tables_;
  // c_a T for every latitude text length a, from the longest down: c_a = 256 c_(a+1).
  std::array<vt::Extended, kLongestText + 1> scaled{};
  if (t.longest > 0) {
    scaled.at(static_cast<std::size_t>(t.longest)) =
        vt::ScalarMul(*decoded, t.scale.at(static_cast<std::size_t>(t.longest)));
    for (auto a = static_cast<std::size_t>(t.longest); a-- > 1;) {
      vt::Extended p = scaled.at(a + 1);
      for (int i = 0; i < 8; ++i) p = vt::Double(p);
      scaled.at(a) = p;
    }
  }

  Scratch scratch;
  std::optional<SafeLatitudeLongitude> found;
  // A hash that matches is confirmed by the point itself, as CheckAddress confirms a cell.
  const auto onBatch = [&](std::span<const std::uint64_t> keys,
                           std::span<const std::int64_t> indices) {
    for (std::size_t i = 0; i < keys.size() && !found; ++i) {
      t.Find(keys[i], [&](std::int32_t lon) {
        SafeLatitudeLongitude cell{std::vector<std::int64_t>{indices[i], lon}};
        const auto point = LocationPoint(cell);
        if (point && *point == target) found = std::move(cell);
      });
    }
    return found.has_value();
  };
  for (const CellLocator::Tables::LatitudeRun& latitude : t.latitudes) {
    const vt::Extended start =
        vt::AddNiels(scaled.at(static_cast<std::size_t>(latitude.run.Length())), latitude.start);
    if (Walk(start, latitude.run, latitude.run.first, latitude.run.last, latitude.steps, scratch,
             onBatch)) {
      break;
    }
  }

  if (!found) {
    if (t.range == kEarthCells) return Fail(Join({"commits to no cell of a ", kEarth}));
    return Fail(Join({"commits to no cell with latitude index in [", IndexText(t.range.latMin),
                      ", ", IndexText(t.range.latMax), "] and longitude index in [",
                      IndexText(t.range.lonMin), ", ", IndexText(t.range.lonMax), "]"}));
  }
  const std::vector<std::int64_t>& indices = found->indices.value_or(std::vector<std::int64_t>{});
  if (!IsEarthCell(indices.at(0), indices.at(1))) {
    return Fail(
        Join({"commits to ", CellText(indices.at(0), indices.at(1)), ", the cell of no ", kEarth}));
  }
  return *found;
}

bool IsEarthCell(std::int64_t latIndex, std::int64_t lonIndex) {
  const auto latitudes = Latitudes(latIndex);
  return latitudes && Longitudes(NearestTheEquator(*latitudes, latIndex), lonIndex).has_value();
}

Result<Coordinate> CellCentre(std::int64_t latIndex, std::int64_t lonIndex) {
  const auto latitudes = Latitudes(latIndex);
  if (latitudes) {
    double lat = latitudes->Middle();
    auto longitudes = Longitudes(lat, lonIndex);
    if (!longitudes) {
      lat = NearestTheEquator(*latitudes, latIndex);
      longitudes = Longitudes(lat, lonIndex);
    }
    if (longitudes) return Coordinate{lat, longitudes->Middle()};
  }
  return Fail(Join({CellText(latIndex, lonIndex), " is the cell of no ", kEarth}));
}

}  // namespace ovrin
