// The tool's private location proofs: `prove` makes records that show a position to lie in a
// public box and shows nothing more, with the holder's secret in a file of its own; `verify`
// tells for each record whether it holds (and, with the holder's opening, where it was made);
// `open` takes the opening of one record out of the secret file for the verifier of the holder's
// choice. Each returns the exit status, as the other subcommands do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovrin/boxproof/boxproof.hpp"
#include "ovrin/error.hpp"

namespace ovrin::tool {

// The arguments as given; every value is read by the rules below, and each message names the
// argument it is about.
struct ProveArguments {
  std::optional<std::string> lat, lon;  // one position, or
  std::optional<std::string> input;     // a file of them
  std::optional<std::string> latRange, lonRange, bbox;
  std::optional<std::string> context, contextHex;
  std::string secretOut;
  std::optional<std::string> key;
  unsigned jobs = 1;
  bool quiet = false;
};

struct ProveRequest {
  std::optional<boxproof::Position> position;
  std::optional<std::string> input;
  boxproof::Box box;
  std::vector<std::uint8_t> context;
  std::string secretOut;
  std::optional<std::string> key;
  unsigned jobs = 1;
  bool quiet = false;  // no progress line for --input
};

// "MIN,MAX" of box edges in degrees, at most six decimals each, MIN below MAX.
[[nodiscard]] Result<std::pair<std::int64_t, std::int64_t>> ParseEdges(std::string_view text,
                                                                       std::int64_t limit);
// "WEST,SOUTH,EAST,NORTH" in degrees, GeoJSON's order, as the box it describes.
[[nodiscard]] Result<boxproof::Box> ParseBbox(std::string_view text);
// The context from --context (its bytes as given) or --context-hex, at most 1024 bytes; empty
// when neither is given. `hex` names the argument in messages.
[[nodiscard]] Result<std::vector<std::uint8_t>> ReadContext(const std::optional<std::string>& text,
                                                            const std::optional<std::string>& hex);

[[nodiscard]] Result<ProveRequest> ReadProveArguments(const ProveArguments& args);
int Prove(const ProveRequest& request);

enum class VerifyFormat { kJson, kGeoJson };

struct VerifyRequest {
  std::optional<std::vector<std::uint8_t>> context;  // the context every record must carry
  std::optional<std::string> opening;                // a file of openings, one per record
  std::optional<std::string> input;                  // records; standard input by default
  unsigned jobs = 1;
  std::string output = "-";  // the verdicts, put in place once every record has its own
  bool quiet = false;        // no progress line
  // One verdict a line, or a FeatureCollection of the records' boxes that a map viewer shows.
  VerifyFormat format = VerifyFormat::kJson;
};
int Verify(const VerifyRequest& request);

struct OpenRequest {
  std::string secret;
  std::optional<std::uint64_t> record;  // which line of the secret file, from 1
  bool all = false;                     // every record's opening, in the file's order
  std::string output = "-";             // created mode 0600: an opening gives the place away
};
int Open(const OpenRequest& request);

}  // namespace ovrin::tool
