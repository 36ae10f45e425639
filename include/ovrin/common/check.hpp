// Reading an exported address back and checking the cell it claims (cell.hpp), with the
// address's prover side (address.hpp) for the programs that make addresses too, and the verdict
// on a record at a coordinate, with the reason when it does not match.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ovrin/common/address.hpp"
#include "ovrin/common/cell.hpp"
#include "ovrin/common/latlon.hpp"
#include "ovrin/error.hpp"
#include "ovrin/platform/ed25519.hpp"

namespace ovrin {

// The verdict on one record at one coordinate. When it is not a match, `reason` says why: "no
// cell on Earth" (the commitment is to no cell that a coordinate gives), or "another cell", with
// `distance`, in metres from the coordinate to the cell the record commits to.
struct AddressVerdict {
  bool match = false;
  std::optional<std::string> reason;
  std::optional<double> distance;
  friend bool operator==(const AddressVerdict&, const AddressVerdict&) = default;
};

class CellLocator;

// CheckAddress with the reason for a mismatch, for one record after another. A record that does
// not commit to its coordinate's cell is looked for first among the cells around the coordinate
// (an honest neighbour, found at once), then among all cells on Earth, whose search table is
// built for the first record that needs it (about 12 MiB). Not for use by two threads at once.
class AddressJudge {
 public:
  // `within`: a record that commits to a cell at most this many metres from the coordinate
  // matches too. `jobs`: the threads that build the search table (0 counts as 1).
  explicit AddressJudge(std::optional<double> within = std::nullopt, unsigned jobs = 1);
  // Searches with the table that `locator` gives, asked for when first needed, in place of a
  // table of its own; the table must outlive the judge.
  AddressJudge(std::optional<double> within, std::function<const CellLocator&()> locator);

  AddressJudge(AddressJudge&&) noexcept;
  AddressJudge& operator=(AddressJudge&&) noexcept;
  AddressJudge(const AddressJudge&) = delete;
  AddressJudge& operator=(const AddressJudge&) = delete;
  ~AddressJudge();

  // The verdict on the record at `at`; an error when an encoding is not a valid point, naming
  // the field as CheckAddress does. `at` is taken as AddressCell takes it.
  [[nodiscard]] Result<AddressVerdict> Judge(const AddressInfo& info, const Coordinate& at);
  // The same for encodings already decoded (ed25519::Group::Decode), by a caller that names the
  // fields its own way.
  [[nodiscard]] Result<AddressVerdict> Judge(const ed25519::Point& publicKey,
                                             const ed25519::Point& commitment,
                                             const Coordinate& at);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ovrin
