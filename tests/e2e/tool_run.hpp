// Running the built ovrin-tool as a user does, for the tool's end-to-end suites: arguments,
// standard input, files, a terminal; and Python's json module, an independent parser, over what
// it writes.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process.hpp"

namespace ovrin::testing {

inline constexpr const char* kPython = "/usr/bin/python3";

struct Run {
  std::vector<std::string> args{};
  std::optional<std::string> input{};  // fed to standard input through a pipe; /dev/null otherwise
  bool outToFull = false;              // standard output is /dev/full
  bool errToTerminal = false;          // standard error is a pseudo-terminal
  std::map<std::string, std::string> env{};
  std::string program = OVRIN_TOOL;
  bool launched = true;  // under OVRIN_E2E_LAUNCHER, when it is set
};

struct Outcome {
  int status = -1;  // -1 when ended by a signal
  std::string out, err;
};

inline void WriteAllOf(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;  // the program stopped reading
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

inline Outcome Execute(const Run& run) {
  // A program that stops reading early must not end the test with SIGPIPE.
  (void)std::signal(SIGPIPE, SIG_IGN);
  char dir[] = "/tmp/ovrin-tool-e2e-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return {};
  const std::string outPath = std::string(dir) + "/out", errPath = std::string(dir) + "/err";

  std::vector<std::string> command;
  if (run.launched) command = LauncherWords();
  command.push_back(run.program);
  command.insert(command.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  int input[2] = {-1, -1};
  if (run.input && ::pipe(input) != 0) return {};
  int master = -1, terminal = -1;
  if (run.errToTerminal && ::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return {};

  const unsigned seconds = RunSeconds();
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [key, value] : run.env) ::setenv(key.c_str(), value.c_str(), 1);
    ::dup2(run.input ? input[0] : ::open("/dev/null", O_RDONLY), 0);
    ::dup2(run.outToFull ? ::open("/dev/full", O_WRONLY)
                         : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
           1);
    ::dup2(
        run.errToTerminal ? terminal : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
        2);
    ::closefrom(3);
    ::alarm(seconds);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  std::thread writer;
  if (run.input) {
    ::close(input[0]);
    writer = std::thread([&] {
      WriteAllOf(input[1], *run.input);
      ::close(input[1]);
    });
  }
  Outcome outcome;
  if (run.errToTerminal) {
    ::close(terminal);
    char buffer[4096];
    // Ends with EIO once the program has closed its side.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) outcome.err.append(buffer, n);
    ::close(master);
  }
  if (writer.joinable()) writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = Slurp(outPath);
  if (!run.errToTerminal) outcome.err = Slurp(errPath);
  std::error_code ignored;  // a leftover temporary directory fails nothing
  std::filesystem::remove_all(dir, ignored);
  return outcome;
}

inline Outcome Tool(std::vector<std::string> args,
                    std::optional<std::string> input = std::nullopt) {
  return Execute({.args = std::move(args), .input = std::move(input)});
}

// Python's json module over `text`, then `script` with the parsed lines in `objects`.
inline Outcome Python(const std::string& script, const std::string& text) {
  return Execute(
      {.args = {"-c",
                "import json, re, sys\n"
                "objects = [json.loads(l, object_pairs_hook=list) for l in sys.stdin]\n" +
                    script},
       .input = text,
       .program = kPython,
       .launched = false});
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string Bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

}  // namespace ovrin::testing
