// ovrin-tool: addresses for any coordinate, the cell behind them, the check of the cell an
// address claims and the search for it, and private proofs that a position lies in a box. Each
// subcommand declares its options and runs in a file of its own (tool/*_command.cpp); this one
// reads the command line and hands it to the subcommand it names.
#include <pthread.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <exception>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ovrin/common/check.hpp"
#include "ovrin/platform/cores.hpp"
#include "ovrin/platform/write_all.hpp"
#include "tool/arguments.hpp"
#include "tool/commands.hpp"
#include "tool/output.hpp"
#include "tool/values.hpp"

namespace {

using namespace ovrin::tool;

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
  const unsigned cores = ovrin::AvailableCores();
  // In the order --help lists them.
  std::vector<std::unique_ptr<Subcommand>> subcommands;
  subcommands.push_back(AddGenerate(app, cores));
  subcommands.push_back(AddCell(app));
  subcommands.push_back(AddCheck(app, cores));
  subcommands.push_back(AddLocate(app, cores));
  subcommands.push_back(AddProve(app, cores));
  subcommands.push_back(AddVerify(app, cores));
  subcommands.push_back(AddOpen(app));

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
  for (const auto& subcommand : subcommands) {
    if (subcommand->Command().parsed()) return subcommand->Run();
  }
  return kError;  // require_subcommand(1) leaves none unparsed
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
