// What the tool writes: one record, cell or check result per line (the dump: six lines), each
// handed to the output in one piece.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovrin/common/address.hpp"
#include "ovrin/common/batch.hpp"
#include "ovrin/common/latlon.hpp"
#include "ovrin/error.hpp"

namespace ovrin::tool {

// {"publicKey":"<64 hex>","locationCommitment":"<64 hex>","zkpProof":"<r>|<P>"} and a line
// break: the record's declared keys, in its order; with an id, {"id":"...", ...} before them.
[[nodiscard]] std::string RecordJson(const AddressInfo& info,
                                     const std::optional<std::string>& id = std::nullopt);

// The CSV form of records: a header row "publicKey,locationCommitment,zkpProof" ("id," before
// it when ids are carried), then a row a record (the id empty where an entry has none).
[[nodiscard]] std::string RecordCsvHeader(bool ids);
[[nodiscard]] std::string RecordCsv(const AddressInfo& info, bool ids,
                                    const std::optional<std::string>& id);

// What the program ovrin writes for a record: its success line and the five-line dump.
[[nodiscard]] std::string RecordDump(const AddressInfo& info);

// What is told of a cell beside its indices: an id, a coordinate inside it, its boundary.
struct CellExtras {
  std::optional<std::string> id;
  std::optional<Coordinate> centre;
  std::optional<std::vector<Coordinate>> ring;
};

// {"cell":[a,b],"bytes":"[a,b]","text":"[a b]","locationPoint":"<64 hex>"} and a line break;
// with extras {"id":"...", ...,"lat":x,"lon":y,"bounds":{"type":"Polygon",...}}.
[[nodiscard]] std::string CellJson(const GridCell& cell, const CellExtras& extras = {});

// A GeoJSON FeatureCollection written as it goes: its start, one Feature a line (separated by
// commas), its end; cell's and verify's. A cell's Feature has the cell's Polygon as its geometry
// and its properties the indices, {"latIndex":a,"lonIndex":b}, with "id" before them when there
// is one (the Feature's own "id" too).
[[nodiscard]] std::string FeatureCollectionStart();
[[nodiscard]] std::string CellFeature(std::int64_t latIndex, std::int64_t lonIndex,
                                      const std::vector<Coordinate>& ring,
                                      const std::optional<std::string>& id, bool first);
[[nodiscard]] std::string FeatureCollectionEnd(bool any);

// {"publicKey":"<64 hex>","match":true|false} and a line break; `publicKey` is the raw
// encoding.
[[nodiscard]] std::string CheckJson(std::string_view publicKey, bool match);

// A check's verdict with what is known beside it: {"id":"...","publicKey":"<64 hex>",
// "match":false,"reason":"another cell","distance":12.34}, the id and the reason only when there
// are any, and the distance (metres, to the centimetre) only with a reason that has one.
struct Verdict {
  bool match = false;
  std::optional<std::string> id;
  std::optional<std::string> reason;
  std::optional<double> distance;
};
[[nodiscard]] std::string VerdictJson(std::string_view publicKey, const Verdict& verdict);

// Writes whole texts to a file descriptor, which it does not close.
class Output {
 public:
  Output(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  // All of `text`, or an error such as "cannot write to standard output: No space left on
  // device". On a regular file a text is whole or absent: when only part of it went out (a
  // full disk, a file size limit), the file is cut back to where the text began, so that a
  // later reader finds only whole records.
  [[nodiscard]] Status Write(std::string_view text);
  // Whether a write failed because the reading end of a pipe was closed.
  [[nodiscard]] bool ReaderGone() const { return readerGone_; }
  // Whether any byte has gone out, even of a text that was then cut back: a reader may have
  // seen it.
  [[nodiscard]] bool Reached() const { return reached_; }

 private:
  int fd_;
  std::string name_;
  bool readerGone_ = false;
  bool reached_ = false;
};

}  // namespace ovrin::tool
