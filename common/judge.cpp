// The verdict on a record at a coordinate: the search for the cell it commits to, near the
// coordinate first and then over the whole Earth. Apart from the cell checks (check.cpp), so
// that a verifier built without the prover's big integers leaves it out.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "ovrin/common/bounds.hpp"
#include "ovrin/common/check.hpp"
#include "ovrin/common/locate.hpp"

namespace ovrin {
namespace {

std::span<const std::uint8_t> AsSpan(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

struct AddressJudge::State {
  std::optional<double> within;
  unsigned jobs = 1;
  std::function<const CellLocator&()> shared;  // the caller's table, when it gives one
  const CellLocator* locator = nullptr;        // once needed: the caller's, or `own`
  std::unique_ptr<const CellLocator> own;
  // The location point of the last coordinate's cell: the next record is often at the same place.
  std::optional<GridCell> cachedCell;
  ed25519::Point cachedPoint;

  ed25519::Point Point(const GridCell& cell) {
    if (cell != cachedCell) {
      cachedPoint = LocationPoint(cell);
      cachedCell = cell;
    }
    return cachedPoint;
  }

  // The cell the record commits to: first among the cells around `at`, then among all cells on
  // Earth; nullopt when it is none of them.
  Result<std::optional<GridCell>> CellOf(const ed25519::Point& publicKey,
                                         const ed25519::Point& commitment, const Coordinate& at) {
    // Steps of about one cell in each direction.
    const double step = kAddressPrecision / 111319.9;
    const double scale = std::cos(at.lat * 3.141592653589793 / 180);
    const double lonStep = scale > step / 360 ? std::min(step / scale, 360.0) : 360.0;
    for (const int north : {0, -1, 1}) {
      for (const int east : {0, -1, 1}) {
        const double lat = std::clamp(at.lat + north * step, -90.0, 90.0);
        const double lon = std::clamp(at.lon + east * lonStep, -180.0, 180.0);
        auto cell = GridCellOf(lat, lon, kAddressPrecision);
        if (!cell) return std::unexpected(cell.error());
        if (CommitsTo(publicKey, commitment, LocationPoint(*cell))) return *cell;
      }
    }
    if (locator == nullptr && shared) locator = &shared();
    if (locator == nullptr) {
      own = std::make_unique<const CellLocator>(CellLocator::Build(jobs));
      locator = own.get();
    }
    const auto asText = [](const ed25519::Point& p) {
      return std::string(p.Bytes().begin(), p.Bytes().end());
    };
    const auto found =
        LocateAddress(*locator, AddressInfo{asText(publicKey), asText(commitment), ""});
    if (!found) return std::nullopt;
    return GridCell::Of(*found);
  }
};

AddressJudge::AddressJudge(std::optional<double> within, unsigned jobs)
    : state_(std::make_unique<State>()) {
  state_->within = within;
  state_->jobs = jobs;
}

AddressJudge::AddressJudge(std::optional<double> within,
                           std::function<const CellLocator&()> locator)
    : state_(std::make_unique<State>()) {
  state_->within = within;
  state_->shared = std::move(locator);
}

AddressJudge::AddressJudge(AddressJudge&&) noexcept = default;
AddressJudge& AddressJudge::operator=(AddressJudge&&) noexcept = default;
AddressJudge::~AddressJudge() = default;

Result<AddressVerdict> AddressJudge::Judge(const AddressInfo& info, const Coordinate& at) {
  const ed25519::Group group;
  auto publicKey = group.Decode(AsSpan(info.PublicKey));
  if (!publicKey) return Wrap("public key", publicKey.error());
  auto commitment = group.Decode(AsSpan(info.LocationCommitment));
  if (!commitment) return Wrap("location commitment", commitment.error());
  return Judge(*publicKey, *commitment, at);
}

Result<AddressVerdict> AddressJudge::Judge(const ed25519::Point& publicKey,
                                           const ed25519::Point& commitment, const Coordinate& at) {
  AddressVerdict verdict;
  auto own = GridCellOf(at.lat, at.lon, kAddressPrecision);
  if (!own) return std::unexpected(own.error());
  if (CommitsTo(publicKey, commitment, state_->Point(*own))) {
    verdict.match = true;
    return verdict;
  }
  auto cell = state_->CellOf(publicKey, commitment, at);
  if (!cell) return std::unexpected(cell.error());
  const std::optional<GridCell>& found = *cell;
  if (!found) {
    verdict.reason = "no cell on Earth";
    return verdict;
  }
  auto distance = DistanceToCell(at, found->latIndex, found->lonIndex, kAddressPrecision);
  if (!distance) return std::unexpected(distance.error());
  if (const std::optional<double>& within = state_->within; within && *distance <= *within) {
    verdict.match = true;
    return verdict;
  }
  verdict.reason = "another cell";
  verdict.distance = *distance;
  return verdict;
}

}  // namespace ovrin
