// ovrin-tool: addresses for any coordinate, the cell behind them, and the check of the cell an
// address claims. The work is done by the library and tool/; this file reads the arguments.
#include <pthread.h>

#include <CLI/CLI.hpp>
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
  if (args.format != "json" && args.format != "dump") {
    Complain("--format: " + Quoted(args.format) + " is neither json nor dump");
    return kError;
  }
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

// The one record of --public-key and --commitment, when they are given.
bool ReadRecord(const CLI::App& command, const Arguments& args, std::optional<RecordLine>& into) {
  if (command.count("--public-key") == 0) return true;
  RecordLine& record = into.emplace();
  return Take("--public-key", ovrin::DecodeHex(args.publicKey, 32), record.publicKey) &&
         Take("--commitment", ovrin::DecodeHex(args.commitment, 32), record.locationCommitment);
}

int RunCheck(const CLI::App& command, const Arguments& args) {
  CheckOptions options;
  if (!ReadCoordinate(args, options.coordinate)) return kError;
  if (!ReadRecord(command, args, options.record)) return kError;
  return Check(options);
}

int RunLocate(const CLI::App& command, const Arguments& args) {
  LocateOptions options;
  if (!ReadRecord(command, args, options.record)) return kError;
  if (command.count("--input") > 0) options.input = args.input;
  if (!Take("--jobs", ParseInteger(args.jobs, 1, ovrin::kMaxJobs), options.jobs)) return kError;
  return Locate(options);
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
      "they commit to, check the cell an address claims, and find the cell of any address.",
      "ovrin-tool");
  app.set_version_flag("--version", std::string("ovrin-tool ") + OVRIN_VERSION,
                       "Print the version and exit");
  app.require_subcommand(1);
  app.footer(
      "Run 'ovrin-tool SUBCOMMAND --help' for the options of each.\n"
      "Exit status: 0 success; 1 a check in which some record did not match, a locate in which "
      "some record was not located, or either with no record read; 2 an error.\nA closed pipe on "
      "standard output ends the tool quietly, by SIGPIPE.");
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
      ->capture_default_str();
  generate->add_flag("--quiet,-q", args.quiet,
                     "No progress indicator (shown only when standard error is a terminal and "
                     "standard output is not)");
  generate->footer("Exit status: 0 success; 2 an error.");

  CLI::App* cell = app.add_subcommand(
      "cell", "Show the grid cell of a coordinate and its location point as JSON");
  cell->allow_extras();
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
  check->allow_extras();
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
  check->footer(
      "Exit status: 0 every record matched; 1 some record did not match, or none was read; 2 an "
      "error.");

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
  locate->footer(
      "Exit status: 0 every record was located; 1 some record was not, or none was read; 2 an "
      "error.");

  const BoxProofCommands boxProofs(app, ovrin::AvailableCores());

  try {
    app.parse(argc, argv);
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
  if (cell->parsed()) return RunCell(args);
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
