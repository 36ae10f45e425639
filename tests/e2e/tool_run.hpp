// Running the built ovrin-tool as a user does, for the tool's end-to-end suites: arguments,
// standard input, files, a terminal; and Python's json module, an independent parser, over what
// it writes.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  bool outToTerminal = false;          // standard output is the same pseudo-terminal
  // Standard output is a pipe, closed after this many lines have come through it.
  std::optional<std::size_t> outPipeLines{};
  bool outNonBlocking = false;  // standard output is a non-blocking pipe, read once it is full
  std::optional<rlim_t> fileSizeLimit{};  // RLIMIT_FSIZE, in bytes
  // Standard output is a file on a file system of this many bytes, which fills up.
  std::optional<std::size_t> outToSmallDisk{};
  std::map<std::string, std::string> env{};
  std::string program = OVRIN_TOOL;
  bool launched = true;                // under OVRIN_E2E_LAUNCHER, when it is set
  std::vector<std::string> wrapper{};  // a command that runs the rest, before all of it
};

struct Outcome {
  int status = -1;       // -1 when ended by a signal
  int signal = 0;        // the signal, if one ended it
  std::string out, err;  // with a terminal for both, err holds what it showed
};

inline void WriteAllOf(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;  // the program stopped reading
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Exit status of a run that could not have a file system of its own (no right to mount one).
inline constexpr int kNoSmallDisk = 77;

// In the child about to run the program: a file system of `bytes` (a tmpfs in a mount namespace
// of the child's own) with a file on it for standard output. The program runs in a grandchild;
// the child copies the file to `outPath` after it, where the test can read it, and ends as the
// program ended.
inline int OpenOnSmallDisk(const std::string& dir, std::size_t bytes, const std::string& outPath) {
  const std::string disk = dir + "/disk", file = disk + "/out";
  const std::string size = "size=" + std::to_string(bytes);
  if (::mkdir(disk.c_str(), 0700) != 0 || ::unshare(CLONE_NEWNS) != 0 ||
      ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", disk.c_str(), "tmpfs", 0, size.c_str()) != 0) {
    ::_exit(kNoSmallDisk);
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t program = ::fork();
  if (program == 0) return fd;
  int status = 0;
  ::waitpid(program, &status, 0);
  std::ofstream(outPath, std::ios::binary) << Slurp(file);
  if (WIFSIGNALED(status)) {
    (void)std::signal(WTERMSIG(status), SIG_DFL);
    (void)::raise(WTERMSIG(status));
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// The smallest pipe there is: one page, which a writer fills up within a few records.
inline constexpr int kPipeBytes = 4096;

// What comes through a pipe on standard output: all of it, or the first lines asked for before
// the pipe is closed. A non-blocking pipe is read only once it has stopped filling (the writer
// has met a full pipe, unless it is slow), and then slowly, a little at a time, so that the
// writer keeps meeting a full pipe.
inline std::string ReadOutput(int fd, const Run& run) {
  std::size_t chunk = 4096;
  if (run.outNonBlocking) {
    chunk = 256;
    int queued = 0;
    for (int still = 0, tries = 0; still < 10 && tries < 1000; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const int before = queued;
      if (::ioctl(fd, FIONREAD, &queued) != 0) break;
      still = queued > 0 && queued == before ? still + 1 : 0;
    }
    ::fcntl(fd, F_SETFL, 0);  // the reading end's flags are its own
  }
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, chunk)) > 0;) {
    if (run.outNonBlocking) std::this_thread::sleep_for(std::chrono::microseconds(500));
    out.append(buffer, n);
    if (run.outPipeLines &&
        static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= *run.outPipeLines) {
      break;
    }
  }
  ::close(fd);
  return out;
}

inline Outcome Execute(const Run& run) {
  // A program that stops reading early must not end the test with SIGPIPE.
  (void)std::signal(SIGPIPE, SIG_IGN);
  char dir[] = "/tmp/ovrin-tool-e2e-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return {};
  const std::string outPath = std::string(dir) + "/out", errPath = std::string(dir) + "/err";

  std::vector<std::string> command = run.wrapper;
  if (run.launched) {
    const std::vector<std::string> launcher = LauncherWords();
    command.insert(command.end(), launcher.begin(), launcher.end());
  }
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
  int output[2] = {-1, -1};
  const bool outToPipe = run.outPipeLines || run.outNonBlocking;
  if (outToPipe && ::pipe2(output, O_CLOEXEC | (run.outNonBlocking ? O_NONBLOCK : 0)) != 0) {
    return {};
  }
  if (run.outNonBlocking && ::fcntl(output[1], F_SETPIPE_SZ, kPipeBytes) < 0) return {};

  const unsigned seconds = RunSeconds();
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [key, value] : run.env) ::setenv(key.c_str(), value.c_str(), 1);
    ::dup2(run.input ? input[0] : ::open("/dev/null", O_RDONLY), 0);
    if (run.fileSizeLimit) {
      const rlimit limit{*run.fileSizeLimit, *run.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (outToPipe) {
      ::dup2(output[1], 1);  // the flags, O_NONBLOCK among them, are the pipe's own
    } else if (run.outToSmallDisk) {
      ::dup2(OpenOnSmallDisk(dir, *run.outToSmallDisk, outPath), 1);
    } else if (run.outToTerminal) {
      ::dup2(terminal, 1);
    } else {
      ::dup2(run.outToFull ? ::open("/dev/full", O_WRONLY)
                           : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
             1);
    }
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
  std::thread reader;
  if (outToPipe) {
    ::close(output[1]);
    reader = std::thread([&] { outcome.out = ReadOutput(output[0], run); });
  }
  if (run.errToTerminal) {
    ::close(terminal);
    char buffer[4096];
    // Ends with EIO once the program has closed its side.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) outcome.err.append(buffer, n);
    ::close(master);
  }
  if (writer.joinable()) writer.join();
  if (reader.joinable()) reader.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (!outToPipe) outcome.out = Slurp(outPath);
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
