// Only libsodium's pure group arithmetic is used, and sodium_init() is never called: it would
// draw from libsodium's own generator, which aborts when the operating system's source fails.
// Every random scalar comes from our own source instead.
#include "ovrin/platform/ed25519.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstddef>

#include "ovrin/platform/panic.hpp"
#include "ovrin/platform/random.hpp"
#include "platform/ct.hpp"
#include "platform/group_order.hpp"
#include "platform/scrub.hpp"

namespace ovrin::ed25519 {

Scalar::Scalar(const Scalar& other) { scrub::Copy(bytes_.data(), other.bytes_.data(), 32); }

Scalar& Scalar::operator=(const Scalar& other) {
  if (this != &other) scrub::Copy(bytes_.data(), other.bytes_.data(), 32);
  return *this;
}

Scalar::~Scalar() { sodium_memzero(bytes_.data(), bytes_.size()); }

bool Scalar::IsZero() const { return sodium_is_zero(bytes_.data(), bytes_.size()) == 1; }

bool operator==(const Scalar& a, const Scalar& b) {
  return sodium_memcmp(a.bytes_.data(), b.bytes_.data(), 32) == 0;
}

Scalar Group::ScalarFromBytes(std::span<const std::uint8_t> bytes) const {
  // Horner's rule in base 2^256 from the most significant 32-byte chunk down: each step reduces
  // acc * 2^256 + chunk, which is below 2^512 and so fits the 64-byte reduction.
  Scalar acc;
  std::array<std::uint8_t, 64> wide{};
  std::size_t chunks = (bytes.size() + 31) / 32;
  for (std::size_t c = chunks; c-- > 0;) {
    std::size_t begin = c * 32;
    std::size_t len = std::min<std::size_t>(32, bytes.size() - begin);
    std::fill(wide.begin(), wide.end(), 0);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(begin), len, wide.begin());
    std::copy(acc.bytes_.begin(), acc.bytes_.end(), wide.begin() + 32);
    crypto_core_ed25519_scalar_reduce(acc.bytes_.data(), wide.data());
  }
  sodium_memzero(wide.data(), wide.size());
  return acc;
}

Result<Scalar> Group::RandomScalar() const {
  // Rejection sampling over 253-bit candidates: uniform over 1 .. l-1, about two draws on average.
  // Each candidate is tested in constant time, with no early exit at the first differing byte.
  Scalar s;
  for (;;) {
    if (auto filled = random::Fill(s.bytes_); !filled) return std::unexpected(filled.error());
    s.bytes_[31] &= 0x1f;
    const int zero = sodium_is_zero(s.bytes_.data(), 32);
    const int belowOrder = sodium_compare(s.bytes_.data(), kGroupOrder.data(), 32) == -1;
    // Only the verdict is made public: it tells about a rejected candidate, which is thrown away,
    // and of the accepted one only that it lies in 1 .. l-1, which every key does.
    if (ct::Declassified((1 - zero) & belowOrder) != 0) return s;
  }
}

Scalar Group::AddScalars(const Scalar& a, const Scalar& b) const {
  Scalar sum;
  crypto_core_ed25519_scalar_add(sum.bytes_.data(), a.bytes_.data(), b.bytes_.data());
  return sum;
}

Point Group::Base() const {
  Point b;
  b.bytes_.fill(0x66);
  b.bytes_[0] = 0x58;
  return b;
}

Point Group::BaseMul(const Scalar& s) const {
  // Reports -1 for a zero scalar or an identity result, yet writes the identity's encoding then,
  // which is the exact answer; scalars below l never reach the ignored bit 255.
  Point out;
  (void)crypto_scalarmult_ed25519_base_noclamp(out.bytes_.data(), s.bytes_.data());
  return out;
}

Point Group::Mul(const Scalar& s, const Point& p) const {
  // As in BaseMul, -1 with the identity written means a zero product, which is the answer.
  Point out;
  [[maybe_unused]] const int status =
      crypto_scalarmult_ed25519_noclamp(out.bytes_.data(), s.bytes_.data(), p.bytes_.data());
  return out;
}

Point Group::Add(const Point& a, const Point& b) const {
  Point out;
  // Points are only ever made by this class, so their encodings are always valid.
  if (crypto_core_ed25519_add(out.bytes_.data(), a.bytes_.data(), b.bytes_.data()) != 0) {
    Panic("ed25519: point addition on an invalid encoding");
  }
  return out;
}

Point Group::Sub(const Point& a, const Point& b) const {
  Point out;
  if (crypto_core_ed25519_sub(out.bytes_.data(), a.bytes_.data(), b.bytes_.data()) != 0) {
    Panic("ed25519: point subtraction on an invalid encoding");
  }
  return out;
}

}  // namespace ovrin::ed25519
