#include "tool/boxproof.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "ovrin/boxproof/microdegrees.hpp"
#include "ovrin/boxproof/secret.hpp"
#include "ovrin/common/check.hpp"
#include "ovrin/platform/ed25519.hpp"
#include "ovrin/platform/secret_text.hpp"
#include "ovrin/report/report.hpp"
#include "tool/commands.hpp"
#include "tool/input.hpp"
#include "tool/output.hpp"

namespace ovrin::tool {
namespace {

using boxproof::Box;
using boxproof::kLatLimit;
using boxproof::kLonLimit;
using boxproof::ParseExactMicrodegrees;
using boxproof::ParseRoundedMicrodegrees;
using boxproof::Position;

// Records made or verified between two writes, per thread: enough to keep every thread busy,
// few enough that output follows input closely.
constexpr std::size_t kChunkPerJob = 16;
// A file of coordinates to prove is read whole, and kept below this size.
constexpr std::size_t kMaxInput = std::size_t{256} << 20;

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted.append(text).append("\"");
  return quoted;
}

// "1 record", "2 records".
std::string Count(std::size_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

int Refuse(const Error& error) {
  Complain(error.message);
  return kError;
}

Output& StandardOutput() {
  static Output out{STDOUT_FILENO, "standard output"};
  return out;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at; (at = text.find(separator)) != std::string_view::npos;) {
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

// An edge as written, for the messages: box edges are public.
Result<std::int64_t> Edge(std::string_view text, std::int64_t limit) {
  auto value = ParseExactMicrodegrees(text, limit);
  if (!value) return Fail(Quoted(text) + " " + value.error().message);
  return value;
}

// A coordinate to prove is secret: its messages never repeat it.
Result<std::int64_t> SecretCoordinate(std::string_view text, std::int64_t limit) {
  auto value = ParseRoundedMicrodegrees(text, limit);
  if (!value) return Fail("the value " + value.error().message);
  return value;
}

bool InBox(const Position& p, const Box& box) {
  return box.latMin <= p.lat && p.lat <= box.latMax && box.lonMin <= p.lon && p.lon <= box.lonMax;
}

std::string_view Blanks(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

// "LAT,LON" or "LAT LON", blanks around either.
Result<Position> PositionLine(std::string_view line) {
  const std::string_view text = Blanks(line);
  std::string_view lat, lon;
  if (const std::size_t comma = text.find(','); comma != std::string_view::npos) {
    lat = Blanks(text.substr(0, comma));
    lon = Blanks(text.substr(comma + 1));
  } else if (const std::size_t blank = text.find_first_of(" \t"); blank != std::string_view::npos) {
    lat = text.substr(0, blank);
    lon = Blanks(text.substr(blank));
  } else {
    return Fail("expected LAT,LON or LAT LON");
  }
  Position position;
  auto parsedLat = SecretCoordinate(lat, kLatLimit);
  if (!parsedLat) return Wrap("latitude", parsedLat.error());
  position.lat = *parsedLat;
  auto parsedLon = SecretCoordinate(lon, kLonLimit);
  if (!parsedLon) return Wrap("longitude", parsedLon.error());
  position.lon = *parsedLon;
  return position;
}

// fn(i) for every i below `count`, on up to `jobs` threads (the calling one among them); `fn`
// stores each outcome in slot i. An exception on a thread (out of memory) stops the sharing
// out: the slots not reached keep their empty state, which the caller reports.
template <class Fn>
void OnThreads(std::size_t count, unsigned jobs, const Fn& fn) {
  std::atomic<std::size_t> next{0};
  const auto work = [&]() noexcept {
    try {
      for (std::size_t i = next++; i < count; i = next++) fn(i);
    } catch (const std::exception&) {
      next = count;
    }
  };
  const std::size_t threads = std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(count, 1));
  std::vector<std::jthread> pool;
  pool.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
}

// One record in the making: its secret line, its record line, or why it failed.
struct Made {
  SecretText secret;
  std::string record;
  bool done = false;
  std::optional<Error> error;  // why it is not done, when a step failed
};

Result<boxproof::Secret> KeyOf(const std::string& path) {
  auto secrets = boxproof::ReadSecrets(path);
  if (!secrets) return std::unexpected(secrets.error());
  const boxproof::Secret& first = secrets->front();
  for (const boxproof::Secret& other : *secrets) {
    if (other.publicKey != first.publicKey) {
      return Fail(path + " holds the secrets of more than one key");
    }
  }
  return first;
}

void MakeOne(const Position& position, const ProveRequest& request, const boxproof::Secret* reused,
             Made& made) {
  auto proved = boxproof::ProveForHolder(position, request.box, request.context, reused);
  if (!proved) {
    made.error = proved.error().ToError();
    return;
  }
  proved->secret.AppendLine(made.secret);
  made.record = proved->record.Serialize();
  made.record.push_back('\n');
  made.done = true;
}

// The positions of an --input file, each checked to lie in the box before any is proved.
Result<std::vector<Position>> ReadPositions(const std::string& input, const Box& box) {
  const std::string name = input == "-" ? "standard input" : input;
  auto text = ReadSecretFile(input, kMaxInput);
  if (!text) return Wrap("--input", text.error());
  std::vector<Position> positions;
  LineCursor lines(text->View());
  for (std::string_view line; lines.Next(line);) {
    if (IsSkipped(line)) continue;
    const std::string where = name + ", line " + std::to_string(lines.Number());
    auto position = PositionLine(line);
    if (!position) return Wrap(where, position.error());
    if (!InBox(*position, box)) return Fail(where + ": the position lies outside the box");
    positions.push_back(*position);
  }
  if (positions.empty()) return Fail("--input: " + name + " holds no position");
  return positions;
}

std::string Hex(const std::array<std::uint8_t, 32>& bytes) {
  return report::HexBytes({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// {"publicKey":..,"valid":true,"box":[latMin,latMax,lonMin,lonMax]} with the opened "lat" and
// "lon" after it, or {"publicKey":..,"valid":false,"reason":".."}; the key is null for a line
// that is no record.
std::string BoxVerdict(const boxproof::BoxResult<boxproof::Record>& record,
                       const boxproof::BoxStatus& status, const boxproof::Opening* opening) {
  std::string line = R"({"publicKey":)";
  // (Appended piece by piece: g++ 12 sees an overlap that is none in the concatenation.)
  if (record) {
    line.append("\"").append(Hex(record->publicKey)).push_back('"');
  } else {
    line.append("null");
  }
  if (!status) {
    line.append(R"(,"valid":false,"reason":")").append(status.error().Name()).append("\"}\n");
    return line;
  }
  const Box& box = record->box;
  line.append(R"(,"valid":true,"box":[)");
  for (const std::int64_t edge : {box.latMin, box.latMax, box.lonMin, box.lonMax}) {
    line.append(std::to_string(edge)).push_back(',');
  }
  line.back() = ']';
  if (opening != nullptr) {
    line.append(R"(,"lat":)").append(std::to_string(opening->lat));
    line.append(R"(,"lon":)").append(std::to_string(opening->lon));
  }
  line.append("}\n");
  return line;
}

Result<std::vector<boxproof::Opening>> ReadOpenings(const std::string& path) {
  auto text = ReadSecretFile(path, boxproof::kMaxSecretFile);
  if (!text) return std::unexpected(text.error());
  std::vector<boxproof::Opening> openings;
  LineCursor lines(text->View());
  for (std::string_view line; lines.Next(line);) {
    if (IsSkipped(line)) continue;
    auto opening = boxproof::Opening::Parse(line);
    if (!opening) {
      return Wrap(path + ", line " + std::to_string(lines.Number()), opening.error().ToError());
    }
    openings.push_back(*opening);
  }
  return openings;
}

// The record lines of the input, skipped lines left out, `limit` at most (all for 0).
Result<std::vector<std::string>> RecordLines(Lines& lines, std::size_t limit) {
  std::vector<std::string> records;
  while (limit == 0 || records.size() < limit) {
    auto line = lines.Next();
    if (!line) return std::unexpected(line.error());
    if (!*line) break;
    if (!IsSkipped(**line)) records.emplace_back(**line);
  }
  return records;
}

int VerifyWithOpenings(const VerifyRequest& request, const std::string& path, Lines& lines) {
  auto openings = ReadOpenings(path);
  if (!openings) return Refuse(Wrap("--opening", openings.error()).error());
  auto records = RecordLines(lines, 0);
  if (!records) return Refuse(records.error());
  if (records->size() != openings->size()) {
    return Refuse(Error{"--opening: " + path + " holds " + Count(openings->size(), "opening") +
                        " for " + Count(records->size(), "record") + "; the nth opens the nth"});
  }
  std::vector<std::string> verdicts(records->size());
  std::vector<char> valid(records->size(), 0);
  OnThreads(records->size(), request.jobs, [&](std::size_t i) {
    const auto record = boxproof::Record::Parse((*records)[i]);
    boxproof::BoxStatus status;
    if (!record) {
      status = std::unexpected(record.error());
    } else if (request.context && !std::ranges::equal(record->context, *request.context)) {
      status = boxproof::VerifyBox(*record, *request.context);
    } else {
      status = boxproof::CheckOpening(*record, (*openings)[i]);
    }
    verdicts[i] = BoxVerdict(record, status, &(*openings)[i]);
    valid[i] = status ? 1 : 0;
  });
  bool allValid = true;
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    if (verdicts[i].empty()) return Refuse(Error{"out of memory"});
    if (auto written = StandardOutput().Write(verdicts[i]); !written) {
      return Unwritten(StandardOutput(), written.error());
    }
    allValid &= valid[i] != 0;
  }
  return allValid ? kSuccess : kNoMatch;
}

}  // namespace

Result<std::pair<std::int64_t, std::int64_t>> ParseEdges(std::string_view text,
                                                         std::int64_t limit) {
  const auto parts = Split(text, ',');
  if (parts.size() != 2) return Fail(Quoted(text) + " is not MIN,MAX");
  auto min = Edge(parts[0], limit);
  if (!min) return std::unexpected(min.error());
  auto max = Edge(parts[1], limit);
  if (!max) return std::unexpected(max.error());
  if (*min >= *max) {
    return Fail("the minimum " + std::string(parts[0]) + " is not below the maximum " +
                std::string(parts[1]));
  }
  return std::pair{*min, *max};
}

Result<Box> ParseBbox(std::string_view text) {
  const auto parts = Split(text, ',');
  if (parts.size() != 4) return Fail(Quoted(text) + " is not WEST,SOUTH,EAST,NORTH");
  Box box;
  std::int64_t* const edges[4] = {&box.lonMin, &box.latMin, &box.lonMax, &box.latMax};
  for (int i = 0; i < 4; ++i) {
    auto edge = Edge(parts[i], i % 2 == 0 ? kLonLimit : kLatLimit);
    if (!edge) return std::unexpected(edge.error());
    *edges[i] = *edge;
  }
  if (box.lonMin >= box.lonMax) {
    return Fail("WEST " + std::string(parts[0]) + " is not west of EAST " + std::string(parts[2]) +
                " (a box cannot cross the antimeridian)");
  }
  if (box.latMin >= box.latMax) {
    return Fail("SOUTH " + std::string(parts[1]) + " is not south of NORTH " +
                std::string(parts[3]));
  }
  return box;
}

Result<std::vector<std::uint8_t>> ReadContext(const std::optional<std::string>& text,
                                              const std::optional<std::string>& hex) {
  std::vector<std::uint8_t> context;
  const char* name = "--context";
  if (text) {
    context.assign(text->begin(), text->end());
  } else if (hex) {
    name = "--context-hex";
    if (hex->size() % 2 != 0) return Fail("--context-hex: an odd number of hexadecimal digits");
    auto bytes = DecodeHex(*hex, hex->size() / 2);
    if (!bytes) return Wrap("--context-hex", bytes.error());
    context.assign(bytes->begin(), bytes->end());
  }
  if (context.size() > boxproof::kMaxContext) {
    return Fail(std::string(name) + ": " + std::to_string(context.size()) +
                " bytes, more than the 1024 a record can carry");
  }
  return context;
}

Result<ProveRequest> ReadProveArguments(const ProveArguments& args) {
  ProveRequest request;
  if (args.input) {
    request.input = args.input;
  } else if (args.lat && args.lon) {
    Position& position = request.position.emplace();
    auto lat = SecretCoordinate(*args.lat, kLatLimit);
    if (!lat) return Wrap("--lat", lat.error());
    position.lat = *lat;
    auto lon = SecretCoordinate(*args.lon, kLonLimit);
    if (!lon) return Wrap("--lon", lon.error());
    position.lon = *lon;
  } else {
    return Fail("prove: give --lat and --lon, or --input");
  }
  if (args.bbox) {
    auto box = ParseBbox(*args.bbox);
    if (!box) return Wrap("--bbox", box.error());
    request.box = *box;
  } else if (args.latRange && args.lonRange) {
    auto lat = ParseEdges(*args.latRange, kLatLimit);
    if (!lat) return Wrap("--lat-range", lat.error());
    auto lon = ParseEdges(*args.lonRange, kLonLimit);
    if (!lon) return Wrap("--lon-range", lon.error());
    request.box = {lat->first, lat->second, lon->first, lon->second};
  } else {
    return Fail("prove: give the box as --lat-range and --lon-range, or as --bbox");
  }
  auto context = ReadContext(args.context, args.contextHex);
  if (!context) return std::unexpected(context.error());
  request.context = std::move(*context);
  if (args.secretOut.empty() || args.secretOut == "-") {
    return Fail("--secret-out: give the name of a new file; the secret never goes to a stream");
  }
  request.secretOut = args.secretOut;
  request.key = args.key;
  request.jobs = std::max(args.jobs, 1U);
  return request;
}

int Prove(const ProveRequest& request) {
  std::optional<boxproof::Secret> reused;
  if (request.key) {
    auto key = KeyOf(*request.key);
    if (!key) return Refuse(Wrap("--key", key.error()).error());
    reused.emplace(std::move(*key));
  }
  std::vector<Position> positions;
  if (request.input) {
    auto read = ReadPositions(*request.input, request.box);
    if (!read) return Refuse(read.error());
    positions = std::move(*read);
  } else if (request.position) {
    if (!InBox(*request.position, request.box)) {
      return Refuse(Error{"--lat, --lon: the position lies outside the box"});
    }
    positions.push_back(*request.position);
  }
  auto file = SecretFile::Create(request.secretOut);
  if (!file) return Refuse(Wrap("--secret-out", file.error()).error());

  // Each chunk's secrets are on the disk before its records are shown: a published record
  // always has its opening kept.
  const std::size_t chunk = kChunkPerJob * request.jobs;
  for (std::size_t begin = 0; begin < positions.size(); begin += chunk) {
    const std::size_t count = std::min(chunk, positions.size() - begin);
    std::vector<Made> made(count);
    OnThreads(count, request.jobs, [&](std::size_t i) {
      MakeOne(positions[begin + i], request, reused ? &*reused : nullptr, made[i]);
    });
    SecretText secrets;
    std::string records;
    for (Made& one : made) {
      if (!one.done) return Refuse(one.error.value_or(Error{"out of memory"}));
      secrets.Append(one.secret.View());
      one.secret.Clear();
      records.append(one.record);
    }
    if (auto written = file->WriteDurably(secrets.View()); !written) {
      return Refuse(Wrap("--secret-out", written.error()).error());
    }
    if (auto written = StandardOutput().Write(records); !written) {
      return Unwritten(StandardOutput(), written.error());
    }
  }
  file->Keep();
  return kSuccess;
}

int Verify(const VerifyRequest& request) {
  std::optional<Lines> opened;
  if (request.input) {
    auto input = Lines::Open(*request.input);
    if (!input) return Refuse(Wrap("--input", input.error()).error());
    opened.emplace(std::move(*input));
  }
  Lines stdinLines(STDIN_FILENO, "standard input");
  Lines& lines = opened ? *opened : stdinLines;
  if (request.opening) return VerifyWithOpenings(request, *request.opening, lines);

  const std::optional<std::span<const std::uint8_t>> context =
      request.context ? std::optional<std::span<const std::uint8_t>>(*request.context)
                      : std::nullopt;
  bool allValid = true;
  for (;;) {
    auto records = RecordLines(lines, kChunkPerJob * request.jobs);
    if (!records) return Refuse(records.error());
    if (records->empty()) break;
    const std::vector<std::string_view> views(records->begin(), records->end());
    const auto statuses = boxproof::VerifyBoxes(views, request.jobs, context);
    std::string verdicts;
    for (std::size_t i = 0; i < views.size(); ++i) {
      verdicts.append(BoxVerdict(boxproof::Record::Parse(views[i]), statuses[i], nullptr));
      allValid &= statuses[i].has_value();
    }
    if (auto written = StandardOutput().Write(verdicts); !written) {
      return Unwritten(StandardOutput(), written.error());
    }
  }
  return allValid ? kSuccess : kNoMatch;
}

int Open(const OpenRequest& request) {
  auto secrets = boxproof::ReadSecrets(request.secret);
  if (!secrets) return Refuse(Wrap("--secret", secrets.error()).error());
  const std::size_t count = secrets->size();
  if (!request.record && count > 1) {
    return Refuse(Error{"--secret: " + request.secret + " holds " + Count(count, "record") +
                        "; choose one with --record N"});
  }
  const std::uint64_t index = request.record.value_or(1);
  if (index < 1 || index > count) {
    return Refuse(Error{"--record: " + request.secret + " holds " + Count(count, "record")});
  }
  SecretText line;
  std::string opening = (*secrets)[index - 1].opening.Serialize();
  line.Take(opening);
  line.Append("\n");
  const Status written = StandardOutput().Write(line.View());
  return written ? kSuccess : Unwritten(StandardOutput(), written.error());
}

}  // namespace ovrin::tool
