#include "tool/boxproof_cli.hpp"

#include <limits>

#include "tool/commands.hpp"
#include "tool/values.hpp"

namespace ovrin::tool {
namespace {

std::optional<std::string> Given(const CLI::App* command, const char* name,
                                 const std::string& value) {
  if (command->count(name) == 0) return std::nullopt;
  return value;
}

// --jobs, or the error said on standard error.
std::optional<unsigned> Jobs(const std::string& text) {
  auto jobs = ParseJobs(text);
  if (!jobs) {
    Complain("--jobs: " + jobs.error().message);
    return std::nullopt;
  }
  return *jobs;
}

void AddContext(CLI::App& command, std::string& text, std::string& hex, const char* what) {
  auto* plain = command.add_option("--context", text, what)->type_name("TEXT");
  command.add_option("--context-hex", hex, "The same context as hexadecimal bytes")
      ->type_name("HEX")
      ->excludes(plain);
}

}  // namespace

BoxProofCommands::BoxProofCommands(CLI::App& app, unsigned jobs) : jobs_(std::to_string(jobs)) {
  prove_ = app.add_subcommand(
      "prove",
      "Prove that a position lies in a public box, and nothing more about it: the record as one "
      "JSON line on standard output, its secret (the key and the opening) in a new file");
  auto* lat = prove_->add_option("--lat", lat_, "Latitude in degrees, rounded to 1e-6 degree")
                  ->type_name("DEGREES");
  auto* lon = prove_->add_option("--lon", lon_, "Longitude in degrees, rounded to 1e-6 degree")
                  ->type_name("DEGREES");
  lat->needs(lon);
  lon->needs(lat);
  prove_
      ->add_option("--input", input_,
                   "Prove each position of a file against the one box: LAT,LON or LAT LON a "
                   "line, blank and # lines skipped; - for standard input")
      ->type_name("FILE")
      ->excludes(lat)
      ->excludes(lon);
  auto* latRange =
      prove_->add_option("--lat-range", latRange_, "South and north edges in degrees, inclusive")
          ->type_name("MIN,MAX");
  auto* lonRange =
      prove_->add_option("--lon-range", lonRange_, "West and east edges in degrees, inclusive")
          ->type_name("MIN,MAX");
  latRange->needs(lonRange);
  lonRange->needs(latRange);
  prove_
      ->add_option("--bbox", bbox_,
                   "The box in GeoJSON's order instead; edges have at most six decimals")
      ->type_name("WEST,SOUTH,EAST,NORTH")
      ->excludes(latRange)
      ->excludes(lonRange);
  AddContext(*prove_, context_, contextHex_,
             "What the record is bound to, such as a verifier's nonce, at most 1024 bytes");
  prove_
      ->add_option("--secret-out", secretOut_,
                   "New file for the secret, mode 0600; never one that exists")
      ->type_name("FILE")
      ->required();
  prove_
      ->add_option("--key", key_,
                   "Reuse the key of this secret file: the records are then linked by it")
      ->type_name("FILE");
  prove_->add_option("--jobs", jobs_, "Threads for --input, 1 ... 1024 (default: the cores)")
      ->type_name("N");
  prove_->add_flag("--quiet,-q", quiet_,
                   "No progress indicator for --input (shown only when standard error is a "
                   "terminal and standard output is not)");
  prove_->footer("Exit status: 0 success; 2 an error (nothing is written then).");

  verify_ = app.add_subcommand(
      "verify",
      "Tell for each record (one a line, standard input or --input) whether it proves its box: "
      "one JSON verdict a line");
  AddContext(*verify_, context_, contextHex_, "Every record must carry exactly this context");
  verify_
      ->add_option("--opening", opening_,
                   "Also check the holder's openings, one a line: the nth opens the nth record")
      ->type_name("FILE");
  verify_->add_option("--input", input_, "Read the records from this file")->type_name("FILE");
  verify_
      ->add_option("--output", output_,
                   "Write the verdicts to FILE, put in place only when the run has finished "
                   "(default: standard output)")
      ->type_name("FILE");
  verify_->add_option("--jobs", jobs_, "Threads, 1 ... 1024 (default: the cores)")->type_name("N");
  verify_
      ->add_option("--format", format_,
                   "jsonl (or json): one JSON verdict a line; geojson: a FeatureCollection of the "
                   "records' boxes, each verdict as a Feature's properties")
      ->type_name("jsonl|geojson")
      ->capture_default_str();
  verify_->add_flag("--quiet,-q", quiet_,
                    "No progress indicator (shown only when standard error is a terminal and the "
                    "output is not)");
  verify_->footer(
      "Exit status: 0 every record is valid; 1 some record is not, or none was read; 2 an "
      "error.");

  open_ = app.add_subcommand(
      "open", "Write the opening of a record, for the one verifier the holder chooses to show it");
  open_->add_option("--secret", secret_, "The secret file that prove wrote")
      ->type_name("FILE")
      ->required();
  auto* record =
      open_->add_option("--record", record_, "Which of its records, from 1 (needed for several)")
          ->type_name("N");
  open_->add_flag("--all", all_, "Every record's opening instead, one a line in the file's order")
      ->excludes(record);
  open_
      ->add_option("--output", openOutput_,
                   "Write to FILE, created with mode 0600 and put in place only when the run has "
                   "finished (default: standard output)")
      ->type_name("FILE");
  open_->footer("Exit status: 0 success; 2 an error.");
}

std::optional<int> BoxProofCommands::Run() const {
  if (prove_->parsed()) {
    const auto jobs = Jobs(jobs_);
    if (!jobs) return kError;
    ProveArguments args{.lat = Given(prove_, "--lat", lat_),
                        .lon = Given(prove_, "--lon", lon_),
                        .input = Given(prove_, "--input", input_),
                        .latRange = Given(prove_, "--lat-range", latRange_),
                        .lonRange = Given(prove_, "--lon-range", lonRange_),
                        .bbox = Given(prove_, "--bbox", bbox_),
                        .context = Given(prove_, "--context", context_),
                        .contextHex = Given(prove_, "--context-hex", contextHex_),
                        .secretOut = secretOut_,
                        .key = Given(prove_, "--key", key_),
                        .jobs = *jobs,
                        .quiet = quiet_};
    auto request = ReadProveArguments(args);
    if (!request) {
      Complain(request.error().message);
      return kError;
    }
    return Prove(*request);
  }
  if (verify_->parsed()) {
    const auto jobs = Jobs(jobs_);
    if (!jobs) return kError;
    VerifyRequest request{.context = std::nullopt,
                          .opening = Given(verify_, "--opening", opening_),
                          .input = Given(verify_, "--input", input_),
                          .jobs = *jobs,
                          .output = output_,
                          .quiet = quiet_};
    if (format_ == "geojson") {
      request.format = VerifyFormat::kGeoJson;
    } else if (format_ != "json" && format_ != "jsonl") {
      Complain("--format: " + Quoted(format_) + " is neither jsonl nor geojson");
      return kError;
    }
    if (verify_->count("--context") > 0 || verify_->count("--context-hex") > 0) {
      auto context = ReadContext(Given(verify_, "--context", context_),
                                 Given(verify_, "--context-hex", contextHex_));
      if (!context) {
        Complain(context.error().message);
        return kError;
      }
      request.context = std::move(*context);
    }
    return Verify(request);
  }
  if (open_->parsed()) {
    OpenRequest request{
        .secret = secret_, .record = std::nullopt, .all = all_, .output = openOutput_};
    if (open_->count("--record") > 0) {
      auto record = ParseInteger(record_, 1, std::numeric_limits<std::int64_t>::max());
      if (!record) {
        Complain("--record: " + record.error().message);
        return kError;
      }
      request.record = static_cast<std::uint64_t>(*record);
    }
    return Open(request);
  }
  return std::nullopt;
}

}  // namespace ovrin::tool
