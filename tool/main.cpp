// ovrin-tool: addresses for any coordinate, the cell behind them, the check of the cell an
// address claims and the search for it, and private proofs that a position lies in a box. The
// work is done by the library and tool/; this file reads the arguments.
#include <pthread.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <csignal>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ovrin/common/check.hpp"
#include "ovrin/platform/cores.hpp"
#include "platform/write_all.hpp"
#include "tool/boxproof_cli.hpp"
#include "tool/commands.hpp"
#include "tool/entries.hpp"
#include "tool/locate.hpp"
#include "tool/output.hpp"
#include "tool/values.hpp"

namespace {

using namespace ovrin::tool;

// Stores the value or says what is wrong with the argument `name`.
template <class T, class U>
bool Take(const char* name, const ovrin::Result<U>& value, T& into) {
  if (!value) {
    Complain(std::string(name) + ": " + value.error().message);
    return false;
  }
  into = static_cast<T>(*value);
  return true;
}

// The texts of the arguments; every value is read by the tool's own strict rules.
struct Arguments {
  std::string lat, lon, input, bits = "256", count = "1", jobs, format = "jsonl";
  std::string precision = "100", publicKey, commitment;
  bool quiet = false;
  // Input formats, ids, output files, keeping going; cell and check beyond one coordinate.
  std::string inputFormat, latColumn, lonColumn, idColumn, idProperty, output = "-", errors;
  std::string within, index;
  bool keepGoing = false, bounds = false;
};

CLI::Option* AddCoordinate(CLI::App& command, Arguments& args) {
  command.add_option("--lat", args.lat, "Latitude in degrees, -90 ... 90")->type_name("DEGREES");
  return command.add_option("--lon", args.lon, "Longitude in degrees, -180 ... 180")
      ->type_name("DEGREES");
}

bool ReadCoordinate(const Arguments& args, ovrin::Coordinate& into) {
  return Take("--lat", ParseLatitude(args.lat), into.lat) &&
         Take("--lon", ParseLongitude(args.lon), into.lon);
}

// The options of an input file beside --input, and of where the results and the bad entries go.
void AddInputOptions(CLI::App& command, Arguments& args) {
  command
      .add_option("--input-format", args.inputFormat,
                  "lines, csv or geojson (default: from the file's extension: .csv, .geojson or "
                  ".json, lines otherwise)")
      ->type_name("FORMAT");
  command
      .add_option("--lat-column", args.latColumn,
                  "CSV: the latitude's column (default: lat or latitude, in any case)")
      ->type_name("NAME");
  command
      .add_option("--lon-column", args.lonColumn,
                  "CSV: the longitude's column (default: lon, lng, long or longitude)")
      ->type_name("NAME");
  command.add_option("--id-column", args.idColumn, "CSV: a column copied to each result as \"id\"")
      ->type_name("NAME");
  command
      .add_option("--id-property", args.idProperty,
                  "GeoJSON: the property copied to each result as \"id\" (default: the Feature's "
                  "own id); one coordinate a line: a key of its JSON lines")
      ->type_name("NAME");
}

void AddRunOptions(CLI::App& command, Arguments& args) {
  command
      .add_option("--output", args.output,
                  "Write to FILE, put in place only when the run has finished (default: standard "
                  "output)")
      ->type_name("FILE");
  command.add_flag(
      "--keep-going", args.keepGoing,
      "Tell each bad input line on standard error and go on; exit status 2 at the end");
  command
      .add_option("--errors", args.errors,
                  "Keep going, and write the bad lines to FILE as JSON lines "
                  "{\"line\":N,\"input\":...,\"error\":...}")
      ->type_name("FILE");
}

// The input options of `command` for the file `path`; false after a complaint.
bool ReadInput(const CLI::App& command, const Arguments& args, const std::string& path,
               InputOptions& into) {
  into.path = path;
  if (command.count("--input-format") > 0) {
    if (!Take("--input-format", ParseInputFormat(args.inputFormat), into.format)) return false;
  }
  const auto given = [&](const char* name, const std::string& value,
                         std::optional<std::string>& to) {
    if (command.count(name) > 0) to = value;
  };
  given("--lat-column", args.latColumn, into.latColumn);
  given("--lon-column", args.lonColumn, into.lonColumn);
  given("--id-column", args.idColumn, into.idColumn);
  given("--id-property", args.idProperty, into.idProperty);
  if (auto checked = CheckInputOptions(into); !checked) {
    Complain(checked.error().message);
    return false;
  }
  return true;
}

bool ReadRun(const CLI::App& command, const Arguments& args, RunOptions& into) {
  into.output = args.output;
  into.keepGoing = args.keepGoing;
  if (command.count("--errors") > 0) into.errors = args.errors;
  if (into.errors && *into.errors == into.output && into.output != "-") {
    Complain("--errors and --output name the same file");
    return false;
  }
  return true;
}

int RunGenerate(const CLI::App& command, const Arguments& args) {
  GenerateOptions options;
  if (command.count("--input") > 0) {
    if (!ReadInput(command, args, args.input, options.input.emplace())) return kError;
  } else if (command.count("--lat") == 0) {
    Complain("generate: give --lat and --lon, or --input");
    return kError;
  } else if (!ReadCoordinate(args, options.coordinate.emplace())) {
    return kError;
  }
  const bool read =
      Take("--bits", ParseInteger(args.bits, ovrin::kMinProofBits, ovrin::kMaxProofBits),
           options.bits) &&
      Take("--count", ParseInteger(args.count, 1, std::numeric_limits<std::int64_t>::max()),
           options.count) &&
      Take("--jobs", ParseJobs(args.jobs), options.jobs);
  if (!read || !ReadRun(command, args, options.run)) return kError;
  if (args.format == "json" || args.format == "jsonl") {
    options.format = Format::kJson;
  } else if (args.format == "csv") {
    options.format = Format::kCsv;
  } else if (args.format == "dump") {
    options.format = Format::kDump;
  } else {
    Complain("--format: " + Quoted(args.format) + " is none of jsonl, csv and dump");
    return kError;
  }
  if (options.format == Format::kDump &&
      (command.count("--id-column") > 0 || command.count("--id-property") > 0)) {
    Complain("--format dump has no place for an id");
    return kError;
  }
  options.quiet = args.quiet;
  return Generate(options);
}

// "LATINDEX,LONINDEX", or the cell's bytes as cell writes them, "[LATINDEX,LONINDEX]".
bool ReadIndex(const std::string& text, std::array<std::int64_t, 2>& into) {
  std::string_view inner = text;
  if (inner.starts_with('[') && inner.ends_with(']') && inner.size() >= 2) {
    inner = inner.substr(1, inner.size() - 2);
  }
  const std::size_t comma = inner.find(',');
  if (comma == std::string_view::npos) {
    Complain("--index: " + Quoted(text) + " is not LATINDEX,LONINDEX");
    return false;
  }
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  return Take("--index", ParseInteger(inner.substr(0, comma), kMin, kMax), into[0]) &&
         Take("--index", ParseInteger(inner.substr(comma + 1), kMin, kMax), into[1]);
}

int RunCell(const CLI::App& command, const Arguments& args) {
  CellOptions options;
  const int ways = (command.count("--lat") > 0 ? 1 : 0) + (command.count("--input") > 0 ? 1 : 0) +
                   (command.count("--index") > 0 ? 1 : 0);
  if (ways != 1) {
    Complain("cell: give one of --lat and --lon, --input, or --index");
    return kError;
  }
  if (command.count("--input") > 0) {
    if (!ReadInput(command, args, args.input, options.input.emplace())) return kError;
  } else if (command.count("--index") > 0) {
    if (!ReadIndex(args.index, options.index.emplace())) return kError;
  } else if (!ReadCoordinate(args, options.coordinate.emplace())) {
    return kError;
  }
  if (!Take("--precision", ParsePrecision(args.precision), options.precision)) return kError;
  if (args.format == "geojson") {
    options.format = CellFormat::kGeoJson;
  } else if (args.format != "json" && args.format != "jsonl") {
    Complain("--format: " + Quoted(args.format) + " is neither jsonl nor geojson");
    return kError;
  }
  options.bounds = args.bounds;
  options.quiet = args.quiet;
  if (!ReadRun(command, args, options.run)) return kError;
  return Cell(options);
}

// The one record of --public-key and --commitment, when they are given.
bool ReadRecord(const CLI::App& command, const Arguments& args, std::optional<RecordLine>& into) {
  if (command.count("--public-key") == 0) return true;
  RecordLine& record = into.emplace();
  return Take("--public-key", ovrin::DecodeHex(args.publicKey, 32), record.publicKey) &&
         Take("--commitment", ovrin::DecodeHex(args.commitment, 32), record.locationCommitment);
}

int RunCheck(const CLI::App& command, const Arguments& args) {
  CheckOptions options;
  if (command.count("--lat") > 0) {
    if (!ReadCoordinate(args, options.coordinate.emplace())) return kError;
  } else if (command.count("--input") == 0) {
    Complain("check: give --lat and --lon, or --input with records that carry their own");
    return kError;
  } else if (command.count("--public-key") > 0) {
    Complain("check: --public-key needs --lat and --lon");
    return kError;
  }
  if (!ReadRecord(command, args, options.record)) return kError;
  options.input.record = true;
  options.input.coordinate = !options.coordinate.has_value();
  if (!ReadInput(command, args, command.count("--input") > 0 ? args.input : "-", options.input)) {
    return kError;
  }
  if (command.count("--within") > 0) {
    double within = 0;
    if (!Take("--within", ParseNumber(args.within), within)) return kError;
    if (!(within >= 0)) {
      Complain("--within: " + Quoted(args.within) + " is less than 0");
      return kError;
    }
    options.within = within;
  }
  if (!Take("--jobs", ParseJobs(args.jobs), options.jobs)) return kError;
  if (!ReadRun(command, args, options.run)) return kError;
  return Check(options);
}

int RunLocate(const CLI::App& command, const Arguments& args) {
  LocateOptions options;
  if (!ReadRecord(command, args, options.record)) return kError;
  if (command.count("--input") > 0) options.input = args.input;
  if (!Take("--jobs", ParseJobs(args.jobs), options.jobs)) return kError;
  if (!ReadRun(command, args, options.run)) return kError;
  return Locate(options);
}

// The arguments for CLI11, in its reversed order. "--name=" is "--name" with an empty value, as
// "--name ''" is: CLI11 would take the next argument as the value instead.
std::vector<std::string> ArgumentsOf(int argc, char** argv) {
  std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
  std::vector<std::string> args;
  bool options = true;
  for (std::string& word : words) {
    if (word == "--") options = false;
    if (options && word.starts_with("--") && word.find('=') == word.size() - 1) {
      word.pop_back();
      args.push_back(std::move(word));
      args.emplace_back();
      continue;
    }
    args.push_back(std::move(word));
  }
  std::reverse(args.begin(), args.end());
  return args;
}

int Usage(std::string_view message) {
  Complain(message);
  (void)ovrin::WriteAll(STDERR_FILENO, "Run with --help for more information.\n");
  return kError;
}

// "generate, cell, check or locate": the subcommands, in the order they were added.
std::string SubcommandNames(const CLI::App& app) {
  const std::vector<const CLI::App*> commands =
      app.get_subcommands([](const CLI::App*) { return true; });
  std::string names;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) names += i + 1 == commands.size() ? " or " : ", ";
    names += commands[i]->get_name();
  }
  return names;
}

// What CLI11 took for no option of a command, which it keeps when extras are allowed, named:
// its own messages come after the required options are checked, and echo the argument raw.
std::optional<std::string> Unexpected(const CLI::App& app) {
  for (const CLI::App* command : app.get_subcommands()) {
    const std::vector<std::string> extras = command->remaining();
    if (extras.empty()) continue;
    const std::string& first = extras.front();
    return command->get_name() +
           (first.starts_with('-') ? ": unknown option " : ": unexpected argument ") +
           Quoted(first);
  }
  const std::vector<std::string> extras = app.remaining();
  if (extras.empty()) return std::nullopt;
  const std::string& first = extras.front();
  if (first.starts_with('-')) return "unknown option " + Quoted(first);
  return "unknown subcommand " + Quoted(first) + " (" + SubcommandNames(app) + ")";
}

// Help and version go to standard output, which may not take them.
int Show(const std::string& text) {
  Output out(STDOUT_FILENO, "standard output");
  if (auto written = out.Write(text); !written) {
    if (out.ReaderGone()) return kReaderGone;
    Complain(written.error().message);
    return kError;
  }
  return kSuccess;
}

int Main(int argc, char** argv) {
  CLI::App app(
      "Anonymous, location-bound network addresses for any coordinate: make them, show the cell "
      "they commit to, check the cell an address claims, and find the cell of any address; and "
      "private proofs that a position lies in a public box, shown to nobody else: prove, verify "
      "and open them.",
      "ovrin-tool");
  app.set_version_flag("--version", std::string("ovrin-tool ") + OVRIN_VERSION,
                       "Print the version and exit");
  app.require_subcommand(1);
  app.footer(
      "Run 'ovrin-tool SUBCOMMAND --help' for the options of each.\n"
      "Exit status: 0 success; 1 a check in which some record did not match, a locate in which "
      "some record was not located, a verify in which some record was not valid, or any of them "
      "with no record read; 2 an error.\nA closed pipe on standard output ends the tool quietly, "
      "by SIGPIPE.");
  app.allow_extras();  // named by Unexpected
  Arguments args;
  args.jobs = std::to_string(ovrin::AvailableCores());

  CLI::App* generate = app.add_subcommand(
      "generate",
      "Make addresses for one coordinate, or for each line of a file; one record a line, in the "
      "order asked for");
  generate->allow_extras();
  AddCoordinate(*generate, args);
  generate
      ->add_option("--input", args.input,
                   "The coordinates: one a line (LAT,LON or LAT LON or {\"lat\":..,\"lon\":..}; "
                   "blank lines and lines starting with # are skipped), CSV with a header row, or "
                   "GeoJSON Point features; - for standard input")
      ->type_name("FILE")
      ->excludes("--lat")
      ->excludes("--lon");
  AddInputOptions(*generate, args);
  generate->get_option("--lat")->needs("--lon");
  generate->get_option("--lon")->needs("--lat");
  generate->add_option("--bits", args.bits, "Size of the proof's prime in bits, 64 ... 4096")
      ->type_name("N")
      ->capture_default_str();
  generate
      ->add_option("--count", args.count, "Addresses for each coordinate, each with its own keys")
      ->type_name("N")
      ->capture_default_str();
  generate
      ->add_option("--jobs", args.jobs,
                   "Threads that make addresses, 1 ... 1024 (default: the number of cores)")
      ->type_name("N");
  generate
      ->add_option("--format", args.format,
                   "jsonl (or json): JSON Lines with publicKey, locationCommitment, zkpProof (and "
                   "id first, when ids are carried); csv: the same columns under a header row; "
                   "dump: what ovrin prints for each record")
      ->type_name("jsonl|csv|dump")
      ->capture_default_str();
  AddRunOptions(*generate, args);
  generate->add_flag("--quiet,-q", args.quiet,
                     "No progress indicator (shown only when standard error is a terminal and "
                     "standard output is not)");
  generate->footer("Exit status: 0 success; 2 an error, or some input line was bad.");

  CLI::App* cell = app.add_subcommand(
      "cell",
      "Show the grid cell of a coordinate (or of each in a file, or the cell of given indices) "
      "and its location point as JSON, or the cells' shapes as GeoJSON");
  cell->allow_extras();
  AddCoordinate(*cell, args);
  cell->get_option("--lat")->needs("--lon");
  cell->get_option("--lon")->needs("--lat");
  cell->add_option("--input", args.input, "The coordinates, as generate reads them")
      ->type_name("FILE")
      ->excludes("--lat")
      ->excludes("--lon");
  cell->add_option("--index", args.index,
                   "The cell of these indices instead, with its centre (lat, lon) and bounds")
      ->type_name("LATINDEX,LONINDEX")
      ->excludes("--lat")
      ->excludes("--input");
  AddInputOptions(*cell, args);
  cell->add_option("--precision", args.precision, "Cell size in metres, greater than zero")
      ->type_name("METRES")
      ->capture_default_str();
  cell->add_flag("--bounds", args.bounds,
                 "Add the cell's boundary, a GeoJSON Polygon in degrees, as \"bounds\"");
  cell->add_option("--format", args.format,
                   "jsonl (or json): one JSON object a cell; geojson: a FeatureCollection of the "
                   "cells' polygons with their indices as properties")
      ->type_name("jsonl|geojson")
      ->capture_default_str();
  AddRunOptions(*cell, args);
  cell->add_flag("--quiet,-q", args.quiet,
                 "No progress indicator for --input (shown only when standard error is a terminal "
                 "and the output is not)");
  cell->footer("Exit status: 0 success; 2 an error, or some input line was bad.");

  CLI::App* check = app.add_subcommand(
      "check",
      "Tell for each record whether it commits to the cell of a coordinate (at 100 m), and why "
      "not; records as generate writes them, on standard input");
  check->allow_extras();
  AddCoordinate(*check, args);
  check->get_option("--lat")->needs("--lon");
  check->get_option("--lon")->needs("--lat");
  check
      ->add_option("--input", args.input,
                   "The records from FILE (- for standard input); without --lat and --lon, each "
                   "record's own coordinate, as lat and lon beside its keys (columns in CSV)")
      ->type_name("FILE");
  AddInputOptions(*check, args);
  check
      ->add_option("--within", args.within,
                   "A match also for a record whose cell holds a point within METRES of the "
                   "coordinate")
      ->type_name("METRES");
  check
      ->add_option("--public-key", args.publicKey,
                   "Check this one record instead: its public key, 64 hexadecimal digits")
      ->type_name("HEX");
  check->add_option("--commitment", args.commitment, "and its location commitment, 64 hex digits")
      ->type_name("HEX");
  check->get_option("--public-key")->needs("--commitment")->excludes("--input");
  check->get_option("--commitment")->needs("--public-key");
  check
      ->add_option("--jobs", args.jobs,
                   "Threads that build the table which finds the cell of a record that does not "
                   "match, 1 ... 1024 (default: the number of cores)")
      ->type_name("N");
  AddRunOptions(*check, args);
  check->footer(
      "Exit status: 0 every record matched; 1 some record did not match, or none was read; 2 an "
      "error, or some input line was bad.");

  CLI::App* locate = app.add_subcommand(
      "locate",
      "Find the cell each record commits to, from its public key and location commitment alone: "
      "what anyone who holds a record learns");
  locate
      ->add_option("--input", args.input,
                   "Records as generate writes them, one a line (default: standard input); - for "
                   "standard input")
      ->type_name("FILE");
  locate
      ->add_option("--public-key", args.publicKey,
                   "Locate this one record instead: its public key, 64 hexadecimal digits")
      ->type_name("HEX")
      ->excludes("--input");
  locate->add_option("--commitment", args.commitment, "and its location commitment, 64 hex digits")
      ->type_name("HEX");
  locate->get_option("--public-key")->needs("--commitment");
  locate->get_option("--commitment")->needs("--public-key");
  locate
      ->add_option("--jobs", args.jobs,
                   "Threads that build the search table and locate records, 1 ... 1024 (default: "
                   "the number of cores)")
      ->type_name("N");
  AddRunOptions(*locate, args);
  locate->footer(
      "Exit status: 0 every record was located; 1 some record was not, or none was read; 2 an "
      "error, or some input line was bad.");

  const BoxProofCommands boxProofs(app, ovrin::AvailableCores());

  try {
    app.parse(ArgumentsOf(argc, argv));
  } catch (const CLI::CallForVersion& error) {
    if (argc != 2) return Usage("--version takes no other arguments");
    return Show(error.what() + std::string("\n"));
  } catch (const CLI::ParseError& error) {
    if (auto unexpected = Unexpected(app)) return Usage(*unexpected);
    if (error.get_exit_code() != 0) return Usage(error.what());
    std::ostringstream help, ignored;
    (void)app.exit(error, help, ignored);
    return Show(help.str());
  }
  if (auto unexpected = Unexpected(app)) return Usage(*unexpected);
  if (const auto status = boxProofs.Run()) return *status;
  if (generate->parsed()) return RunGenerate(*generate, args);
  if (cell->parsed()) return RunCell(*cell, args);
  if (locate->parsed()) return RunLocate(*locate, args);
  return RunCheck(*check, args);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away shows up as a failed write, and a file size limit as an error like
  // a full disk, so that the tool ends each on its own terms.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  int status = kError;
  // The library throws nothing; what is left is the standard library's own (out of memory).
  try {
    status = Main(argc, argv);
  } catch (const std::bad_alloc&) {
    Complain("out of memory");
  } catch (const std::exception& error) {
    Complain(error.what());
  }
  if (status != kReaderGone) return status;
  // As cat and grep end when their reader goes away: by SIGPIPE, quietly (141 in a shell).
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  (void)std::signal(SIGPIPE, SIG_DFL);
  (void)::pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
  (void)std::raise(SIGPIPE);
  return kError;
}
