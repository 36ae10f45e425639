// The scalar of any bytes equals the bytes read as one little-endian integer and reduced modulo
// l, as GMP computes it independently of the library's chunked reduction.
#include <cstddef>
#include <cstdint>
#include <span>

#include "../tests/test_support.hpp"
#include "../tests/test_text.hpp"
#include "fuzz_check.hpp"
#include "ovrin/platform/ed25519.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const ovrin::ed25519::Scalar scalar = ovrin::ed25519::Group{}.ScalarFromBytes(input);
  const auto expected = ovrin::testing::ReduceModOrder(input);
  if (scalar.Bytes() != expected) {
    ovrin::fuzz::Violated("scalar " + ovrin::testing::Hex(scalar.Bytes()) + ", expected " +
                              ovrin::testing::Hex(expected),
                          input);
  }
  return 0;
}
