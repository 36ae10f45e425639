// What the end-to-end tests share for running a built program as a user runs it.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace ovrin::testing {

// The command in OVRIN_E2E_LAUNCHER (words separated by spaces), under which the programs run
// when it is set, so that a memory checker can watch every run; empty when it is not.
inline std::vector<std::string> LauncherWords() {
  std::vector<std::string> words;
  if (const char* launcher = std::getenv("OVRIN_E2E_LAUNCHER")) {
    std::istringstream in(launcher);
    for (std::string word; in >> word;) words.push_back(word);
  }
  return words;
}

// No run may hang: one that outlives this many seconds is ended by SIGALRM (the alarm survives
// exec). A launcher makes runs slower.
inline unsigned RunSeconds() { return LauncherWords().empty() ? 60 : 600; }

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace ovrin::testing
