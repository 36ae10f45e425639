// ovrin-tool: addresses for any coordinate, the cell behind them, and the check of the cell an
// address claims. The work is done by the library and tool/; this file reads the arguments.
#include <CLI/CLI.hpp>
#include <csignal>
#include <exception>
#include <iostream>
#include <limits>
#include <string>

#include "ovrin/common/check.hpp"
#include "ovrin/platform/cores.hpp"
#include "tool/commands.hpp"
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
  std::string lat, lon, input, bits = "256", count = "1", jobs, format = "json";
  std::string precision = "100", publicKey, commitment;
  bool quiet = false;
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

int RunGenerate(const CLI::App& command, const Arguments& args) {
  GenerateOptions options;
  if (command.count("--input") > 0) {
    options.input = args.input;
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
      Take("--jobs", ParseInteger(args.jobs, 1, ovrin::kMaxJobs), options.jobs);
  if (!read) return kError;
  options.format = args.format == "dump" ? Format::kDump : Format::kJson;
  options.quiet = args.quiet;
  return Generate(options);
}

int RunCell(const Arguments& args) {
  CellOptions options;
  if (!ReadCoordinate(args, options.coordinate) ||
      !Take("--precision", ParsePrecision(args.precision), options.precision)) {
    return kError;
  }
  return Cell(options);
}

int RunCheck(const CLI::App& command, const Arguments& args) {
  CheckOptions options;
  if (!ReadCoordinate(args, options.coordinate)) return kError;
  if (command.count("--public-key") > 0) {
    RecordLine& record = options.record.emplace();
    if (!Take("--public-key", ovrin::DecodeHex(args.publicKey, 32), record.publicKey) ||
        !Take("--commitment", ovrin::DecodeHex(args.commitment, 32), record.locationCommitment)) {
      return kError;
    }
  }
  return Check(options);
}

// Help and version go to standard output, which may not take them.
int Flushed() {
  std::cout.flush();
  if (std::cout) return kSuccess;
  Complain("cannot write to standard output");
  return kError;
}

int Main(int argc, char** argv) {
  CLI::App app(
      "Anonymous, location-bound network addresses for any coordinate: make them, show the cell "
      "they commit to, and check the cell an address claims.",
      "ovrin-tool");
  app.set_version_flag("--version", std::string("ovrin-tool ") + OVRIN_VERSION,
                       "Print the version and exit");
  app.require_subcommand(1);
  app.footer(
      "Run 'ovrin-tool SUBCOMMAND --help' for the options of each.\n"
      "Exit status: 0 success; 1 a check in which some record did not match; 2 an error.");
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return "ovrin-tool: " + std::string(error.what()) + "\nRun with --help for more information.\n";
  });
  Arguments args;
  args.jobs = std::to_string(ovrin::AvailableCores());

  CLI::App* generate = app.add_subcommand(
      "generate",
      "Make addresses for one coordinate, or for each line of a file; one record a line, in the "
      "order asked for");
  AddCoordinate(*generate, args);
  generate
      ->add_option("--input", args.input,
                   "One coordinate a line: LAT,LON or LAT LON or {\"lat\":..,\"lon\":..}; blank "
                   "lines and lines starting with # are skipped; - for standard input")
      ->type_name("FILE")
      ->excludes("--lat")
      ->excludes("--lon");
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
                   "json: JSON Lines with publicKey, locationCommitment, zkpProof; dump: what "
                   "ovrin prints for each record")
      ->type_name("json|dump")
      ->check(CLI::IsMember({"json", "dump"}).description(""))
      ->capture_default_str();
  generate->add_flag("--quiet,-q", args.quiet,
                     "No progress indicator (shown only when standard error is a terminal)");
  generate->footer("Exit status: 0 success; 2 an error.");

  CLI::App* cell = app.add_subcommand(
      "cell", "Show the grid cell of a coordinate and its location point as JSON");
  AddCoordinate(*cell, args);
  cell->get_option("--lat")->required();
  cell->get_option("--lon")->required();
  cell->add_option("--precision", args.precision, "Cell size in metres, greater than zero")
      ->type_name("METRES")
      ->capture_default_str();
  cell->footer("Exit status: 0 success; 2 an error.");

  CLI::App* check = app.add_subcommand(
      "check",
      "Tell for each record whether it commits to the cell of a coordinate (at 100 m); records "
      "as generate writes them, on standard input");
  AddCoordinate(*check, args);
  check->get_option("--lat")->required();
  check->get_option("--lon")->required();
  check
      ->add_option("--public-key", args.publicKey,
                   "Check this one record instead: its public key, 64 hexadecimal digits")
      ->type_name("HEX");
  check->add_option("--commitment", args.commitment, "and its location commitment, 64 hex digits")
      ->type_name("HEX");
  check->get_option("--public-key")->needs("--commitment");
  check->get_option("--commitment")->needs("--public-key");
  check->footer("Exit status: 0 every record matched; 1 some record did not match; 2 an error.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? Flushed() : kError;
  }
  if (generate->parsed()) return RunGenerate(*generate, args);
  if (cell->parsed()) return RunCell(args);
  return RunCheck(*check, args);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away shows up as a failed write (status 2), not as a signal.
  (void)std::signal(SIGPIPE, SIG_IGN);
  // The library throws nothing; what is left is the standard library's own (out of memory).
  try {
    return Main(argc, argv);
  } catch (const std::exception& error) {
    Complain(error.what());
    return kError;
  }
}
