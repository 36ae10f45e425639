// Finding the cell of a record from the record alone. LocationCommitment - PublicKey is
// locationScalar x B, and locationScalar is the cell's JSON bytes "[lat,lon]" read little-endian:
// the latitude index and the longitude index sit in bytes of their own, the longitude's shifted
// by the length of the latitude's text. So with c = 1/256^(that length + 2), modulo l,
//   c (T - ("[lat," as a scalar) B) = ("lon]" as a scalar) B,
// a meet in the middle: a table of the right-hand side for every longitude index, built once,
// and for each record one walk over the latitude indices, a point addition a step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ovrin/common/address_info.hpp"
#include "ovrin/common/latlon.hpp"
#include "ovrin/error.hpp"

namespace ovrin {

// The cells with latitude index in [latMin, latMax] and longitude index in [lonMin, lonMax].
struct CellRange {
  std::int64_t latMin, latMax, lonMin, lonMax;
  friend bool operator==(const CellRange&, const CellRange&) = default;
};

// The cells at kAddressPrecision of the coordinates within latitude [-90, 90] and longitude
// [-180, 180] all lie here; near the poles fewer longitude indices occur than the range holds.
inline constexpr CellRange kEarthCells{-100188, 100188, -200376, 200376};

// The record-independent half of the search: every longitude index of a range, as a table of
// the normalised points keyed by a 64-bit hash. About 12 MiB for kEarthCells. Read-only once
// built: any number of threads may locate with one locator at once.
class CellLocator {
 public:
  // The table for `range` (clipped to kEarthCells), built on `jobs` threads (0 counts as 1).
  [[nodiscard]] static CellLocator Build(unsigned jobs, const CellRange& range = kEarthCells);

  CellLocator(CellLocator&&) noexcept;
  CellLocator& operator=(CellLocator&&) noexcept;
  CellLocator(const CellLocator&) = delete;
  CellLocator& operator=(const CellLocator&) = delete;
  ~CellLocator();

  [[nodiscard]] const CellRange& Range() const;

  struct Tables;  // defined in locate.cpp

 private:
  explicit CellLocator(std::unique_ptr<const Tables> tables);
  friend Result<SafeLatitudeLongitude> LocateAddress(const CellLocator&, const AddressInfo&);
  std::unique_ptr<const Tables> tables_;
};

// The cell the record commits to, found among the cells of the locator's range that a
// coordinate within latitude [-90, 90] and longitude [-180, 180] gives. The error says why there
// is none: an encoding that is not a valid point ("public key: ...", "location commitment:
// ..."), a commitment to no cell of the range, or to a cell that no such coordinate gives. The
// proof text is not read.
[[nodiscard]] Result<SafeLatitudeLongitude> LocateAddress(const CellLocator& locator,
                                                          const AddressInfo& info);

// Yields the next record, nullopt when there are no more, or an error that ends the batch.
using NextRecord = std::function<Result<std::optional<AddressInfo>>()>;
// Takes each record with its cell or the reason why it has none, in the order of the records;
// an error ends the batch.
using LocationSink =
    std::function<Status(const AddressInfo&, const Result<SafeLatitudeLongitude>&)>;

// LocateAddress for every record that `next` yields, on `jobs` threads, handed to `sink` in
// order; the rules of GenerateAddresses (common/batch.hpp) apply. A record without a cell does
// not end the batch: its reason reaches `sink`.
[[nodiscard]] Status LocateAddresses(const CellLocator& locator, const NextRecord& next,
                                     unsigned jobs, const LocationSink& sink);

// Whether a coordinate within latitude [-90, 90] and longitude [-180, 180] gives the cell at
// kAddressPrecision.
[[nodiscard]] bool IsEarthCell(std::int64_t latIndex, std::int64_t lonIndex);

// A coordinate inside the cell, in degrees: the middle of the latitudes within [-90, 90] that
// give its latitude index, and at that latitude the middle of the longitudes within [-180, 180]
// that give its longitude index (where none does there, near the poles, both are taken at the
// cell's latitude nearest the equator instead). AddressCell of it is the cell again. Fails for a
// cell for which IsEarthCell is false.
[[nodiscard]] Result<Coordinate> CellCentre(std::int64_t latIndex, std::int64_t lonIndex);

}  // namespace ovrin
