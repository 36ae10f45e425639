// What one line of the tool's input may hold: a coordinate for generate, a record for check.
// The lines themselves come from lines.hpp; another input format reads them beside these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ovrin/common/batch.hpp"
#include "ovrin/error.hpp"
#include "tool/lines.hpp"

namespace ovrin::tool {

// Blank lines (spaces and tabs only) and lines whose first other character is "#".
[[nodiscard]] bool IsSkipped(std::string_view line);

// One coordinate: "LAT,LON", "LAT LON" (blanks and tabs around either), or a JSON object with
// the numbers "lat" and "lon" (other keys are ignored; see ReadJsonObject for what is refused).
// Both are range-checked. nullopt for a skipped line.
[[nodiscard]] Result<std::optional<Coordinate>> ParseCoordinateLine(std::string_view line);

// The two encodings of a record as generate writes it: a JSON object with the hexadecimal
// strings "publicKey" and "locationCommitment" (other keys, such as "zkpProof", are ignored),
// decoded to their 32 bytes each but not yet checked as points. nullopt for a skipped line.
struct RecordLine {
  std::string publicKey;
  std::string locationCommitment;
};
[[nodiscard]] Result<std::optional<RecordLine>> ParseRecordLine(std::string_view line);

}  // namespace ovrin::tool
