// The verdict line of one record line, as every verifier of the project writes it (the tool's
// `verify`, the Python module, the web verifier): one JSON object, its keys in this order,
//
//   {"publicKey":"<64 hex>","context":"<hex>","valid":true,"box":[latMin,latMax,lonMin,lonMax]}
//   {"publicKey":"<64 hex>","context":"<hex>","valid":false,"reason":"<Name>"}
//
// with "lat" and "lon" (micro-degrees) after the box when an opening was checked and holds, and
// "detail" (the parser's message) and "line" (the line's number in its input, from 1) after the
// reason of a Format refusal, so that a line that is no record can be found and mended. The key
// and the context are the record's as it has them, valid or not, and null for a line that is no
// record. Keeping it in one place keeps the verifiers' outputs byte for byte the same.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "ovrin/boxproof/boxproof.hpp"
#include "ovrin/boxproof/v2.hpp"

namespace ovrin::boxproof {

// The public parts of a record, of either version, that its verdict shows; `context` is borrowed
// from the record.
struct VerdictRecord {
  std::array<std::uint8_t, 32> publicKey{};
  std::span<const std::uint8_t> context;
  Box box;
};
[[nodiscard]] VerdictRecord VerdictRecordOf(const Record& record);
[[nodiscard]] VerdictRecord VerdictRecordOf(const v2::Record& record);

// The opened position, shown only once the opening checked against its record.
struct OpenedPosition {
  std::int64_t lat = 0;
  std::int64_t lon = 0;
};

// The line, without a line feed. `record` is null for a line that is no record; `opened` is
// ignored unless `status` holds. Messages that are not UTF-8 have their bad bytes replaced by
// U+FFFD, so that the line is always JSON.
[[nodiscard]] std::string VerdictLine(const VerdictRecord* record, const BoxStatus& status,
                                      const OpenedPosition* opened, std::uint64_t line);
// The same for a verdict of the version 1 batch.
[[nodiscard]] std::string VerdictLine(const BoxVerdict& verdict, std::uint64_t line);

}  // namespace ovrin::boxproof
