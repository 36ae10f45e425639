// ovrin-tool locate: what any reader of a record learns, its cell, found from the two
// encodings alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ovrin/common/latlon.hpp"
#include "ovrin/error.hpp"
#include "tool/commands.hpp"
#include "tool/input.hpp"

namespace ovrin::tool {

struct LocateOptions {
  // One record given as arguments; otherwise the records of `input` ("-" or none: standard
  // input), one a line as check reads them.
  std::optional<RecordLine> record;
  std::optional<std::string> input;
  unsigned jobs = 1;
  RunOptions run;
};

// {"publicKey":"<64 hex>","cell":[a,b],"lat":x,"lon":y} with a coordinate of the cell (its
// centre, CellCentre), or {"publicKey":"<64 hex>","cell":null,"reason":"..."}; and a line break.
// `publicKey` is the raw encoding.
[[nodiscard]] std::string LocationJson(std::string_view publicKey,
                                       const Result<SafeLatitudeLongitude>& cell);

// Exit status: 0 every record was located, 1 some was not or none was read, 2 an error or a bad
// line kept going past.
int Locate(const LocateOptions& options);

}  // namespace ovrin::tool
