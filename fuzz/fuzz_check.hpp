// How a fuzz target reports a broken property: a message and the input on standard error, then
// abort, which libFuzzer records as a crash (saving the input) and the replay driver as a failure.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string_view>

#include "../tests/test_text.hpp"

namespace ovrin::fuzz {

[[noreturn]] inline void Violated(std::string_view what, std::span<const std::uint8_t> input) {
  std::cerr << "property violated: " << what << "\ninput (" << input.size()
            << " bytes): " << ovrin::testing::Hex(input) << std::endl;
  std::abort();
}

inline void Require(bool holds, std::string_view what, std::span<const std::uint8_t> input) {
  if (!holds) Violated(what, input);
}

}  // namespace ovrin::fuzz
