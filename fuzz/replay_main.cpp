// Runs a fuzz target on saved inputs, without libFuzzer: every file named on the command line and
// every file under every directory named there, in sorted order. It fails when there is nothing
// to run, so a missing or emptied corpus cannot pass as a green test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The whole file, in a buffer of exactly its size so that a sanitizer sees any read past the end.
bool ReadFile(const fs::path& path, std::vector<std::uint8_t>& out) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return false;
  out.assign(static_cast<std::size_t>(size), 0);
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return in.gcount() == static_cast<std::streamsize>(out.size());
}

// The regular files of `arg`: the file itself, or every one below the directory.
bool CollectInputs(const fs::path& arg, std::vector<fs::path>& out) {
  std::error_code error;
  if (!fs::is_directory(arg, error)) {
    if (!fs::is_regular_file(arg, error)) {
      std::cerr << "replay: " << arg.native() << ": not a file or directory\n";
      return false;
    }
    out.push_back(arg);
    return true;
  }
  std::vector<fs::path> found;
  fs::recursive_directory_iterator it(arg, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error)) found.push_back(it->path());
  }
  if (error) {
    std::cerr << "replay: " << arg.native() << ": " << error.message() << '\n';
    return false;
  }
  if (found.empty()) {
    std::cerr << "replay: " << arg.native() << ": no inputs\n";
    return false;
  }
  std::sort(found.begin(), found.end());
  out.insert(out.end(), found.begin(), found.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char*> args(argv, static_cast<std::size_t>(argc));
  if (args.size() < 2) {
    std::cerr << "usage: " << (args.empty() ? "replay" : args[0]) << " FILE_OR_DIR...\n";
    return 2;
  }
  std::vector<fs::path> inputs;
  for (const char* arg : args.subspan(1)) {
    if (!CollectInputs(arg, inputs)) return 1;
  }
  std::vector<std::uint8_t> data;
  for (const fs::path& path : inputs) {
    if (!ReadFile(path, data)) {
      std::cerr << "replay: " << path.native() << ": cannot read\n";
      return 1;
    }
    // Printed first so that an abort inside the target names its input.
    std::cerr << "replay: " << path.native() << " (" << data.size() << " bytes)\n";
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::cerr << "replay: " << inputs.size() << " inputs passed\n";
  return 0;
}
