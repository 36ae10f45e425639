// What one line of the tool's input may hold: a coordinate for generate, a record for check.
// The lines themselves come from lines.hpp; another input format reads them beside these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ovrin/common/batch.hpp"
#include "ovrin/error.hpp"
#include "tool/lines.hpp"

namespace ovrin::tool {

// (lat, lon) within [-90, 90] and [-180, 180]; the error names which is not.
[[nodiscard]] Result<Coordinate> CheckedCoordinate(double lat, double lon);

// `text` without the spaces and tabs around it.
[[nodiscard]] std::string_view Trim(std::string_view text);

// The two values of "A,B" or "A B", without the spaces and tabs around either (a comma first
// decides, so that "1 2,3" is "1 2" and "3"); nullopt for a text with neither.
[[nodiscard]] std::optional<std::pair<std::string_view, std::string_view>> SplitPair(
    std::string_view text);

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

// What a line holds for an entry: a coordinate when `coordinate` is set (as ParseCoordinateLine
// reads it; for a record its "lat" and "lon"), a record when `record` is set (as ParseRecordLine
// reads it), and the value of the key `idKey` of a JSON line, a string or a number's text, when
// it has one. nullopt for a skipped line.
struct LineEntry {
  Coordinate coordinate{};
  std::optional<std::string> id;
  RecordLine record;
};
[[nodiscard]] Result<std::optional<LineEntry>> ParseEntryLine(std::string_view line,
                                                              bool coordinate, bool record,
                                                              std::string_view idKey);

}  // namespace ovrin::tool
