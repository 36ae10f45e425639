// Reading an exported address back and checking the cell it claims. Anyone who holds a record
// can do this: LocationCommitment - PublicKey is locationScalar x B, which depends on the cell
// alone, so a guessed cell is confirmed or ruled out by one comparison. Nothing here needs the
// prover's big integers, so a verifier can be built without them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ovrin/common/address_info.hpp"
#include "ovrin/common/latlon.hpp"
#include "ovrin/error.hpp"
#include "ovrin/platform/ed25519.hpp"

namespace ovrin {

// The cell that GenerateAddress commits to for (lat, lon).
[[nodiscard]] Result<SafeLatitudeLongitude> AddressCell(double lat, double lon);

// locationScalar x B for the cell's JSON bytes: for every address made in the cell, the
// commitment minus the public key.
[[nodiscard]] Result<ed25519::Point> LocationPoint(const SafeLatitudeLongitude& cell);
[[nodiscard]] ed25519::Point LocationPoint(const GridCell& cell);

// Whether `commitment` - `publicKey` is `locationPoint`.
[[nodiscard]] bool CommitsTo(const ed25519::Point& publicKey, const ed25519::Point& commitment,
                             const ed25519::Point& locationPoint);

// Whether the record's commitment is to the cell of (lat, lon) at kAddressPrecision. Both
// encodings must be valid points (ed25519::Group::Decode); anything else is an error, which
// names the field ("public key: ...", "location commitment: ..."). The proof text is not read.
[[nodiscard]] Result<bool> CheckAddress(const AddressInfo& info, double lat, double lon);

// Exactly 2 x `size` hexadecimal digits, either case, and nothing else, as `size` bytes.
[[nodiscard]] Result<std::string> DecodeHex(std::string_view text, std::size_t size);

}  // namespace ovrin
