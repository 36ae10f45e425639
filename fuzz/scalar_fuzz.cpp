// The scalar of any bytes equals the bytes read as one little-endian integer and reduced modulo
// l, as GMP computes it independently of the library's chunked reduction.
#include <gmp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "../tests/test_text.hpp"
#include "fuzz_check.hpp"
#include "ovrin/platform/ed25519.hpp"

namespace {

// An mpz_t that clears itself.
class Mpz {
 public:
  Mpz() { mpz_init(value_); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  ~Mpz() { mpz_clear(value_); }
  mpz_ptr get() { return value_; }

 private:
  mpz_t value_;
};

// l = 2^252 + 27742317777372353535851937790883648493, built from its definition.
class Order : public Mpz {
 public:
  Order() {
    Mpz tail;
    if (mpz_set_str(tail.get(), "27742317777372353535851937790883648493", 10) != 0) std::abort();
    mpz_ui_pow_ui(get(), 2, 252);
    mpz_add(get(), get(), tail.get());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const ovrin::ed25519::Scalar scalar = ovrin::ed25519::Group{}.ScalarFromBytes(input);

  static Order order;
  Mpz value;
  // Words of one byte, least significant first.
  if (size > 0) mpz_import(value.get(), size, -1, 1, 0, 0, data);
  mpz_mod(value.get(), value.get(), order.get());

  std::array<std::uint8_t, 32> expected{};
  std::size_t written = 0;
  if (mpz_sizeinbase(value.get(), 256) > expected.size()) {
    ovrin::fuzz::Violated("reference residue does not fit 32 bytes", input);
  }
  mpz_export(expected.data(), &written, -1, 1, 0, 0, value.get());
  if (scalar.Bytes() != expected) {
    ovrin::fuzz::Violated("scalar " + ovrin::testing::Hex(scalar.Bytes()) + ", expected " +
                              ovrin::testing::Hex(expected),
                          input);
  }
  return 0;
}
