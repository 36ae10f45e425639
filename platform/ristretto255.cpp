// ristretto255 on libsodium's public API. libsodium 1.0.18 is laxer than RFC 9496 in two places
// that matter to a verifier: its validity test takes an encoding with bit 255 set as the point of
// the low 255 bits, and its products ignore bit 255 of the scalar and take scalars from l up.
// Decode refuses the first; scalars only ever reach the products as Scalar values, which are
// below l. sodium_init() is never called: nothing here draws randomness.
#include "ovrin/platform/ristretto255.hpp"

#include <sodium.h>

#include <algorithm>

#include "ovrin/platform/panic.hpp"
#include "platform/ct.hpp"
#include "platform/group_order.hpp"

namespace ovrin::ristretto255 {
namespace {

static_assert(sizeof(crypto_hash_sha512_state) == 208);

crypto_hash_sha512_state* AsState(std::array<std::uint8_t, 208>& bytes) {
  return reinterpret_cast<crypto_hash_sha512_state*>(bytes.data());  // NOLINT: opaque storage
}

void SelectBytes(std::uint8_t mask, const std::array<std::uint8_t, 32>& yes,
                 const std::array<std::uint8_t, 32>& no, std::array<std::uint8_t, 32>& out) {
  for (std::size_t i = 0; i < 32; ++i) {
    out[i] =
        static_cast<std::uint8_t>((yes[i] & mask) | (no[i] & static_cast<std::uint8_t>(~mask)));
  }
}

}  // namespace

bool Point::IsIdentity() const { return sodium_is_zero(bytes_.data(), bytes_.size()) == 1; }

std::optional<Scalar> Group::CanonicalScalar(std::span<const std::uint8_t, 32> bytes) const {
  // sodium_compare reads both numbers little-endian and takes the same time for any values.
  const int below = sodium_compare(bytes.data(), kGroupOrder.data(), 32) == -1;
  // Only the verdict becomes public: a key that is refused is not used.
  if (ct::Declassified(below) == 0) return std::nullopt;
  Scalar s;
  std::copy(bytes.begin(), bytes.end(), s.bytes_.begin());
  return s;
}

Scalar Group::Reduce(std::span<const std::uint8_t, 64> bytes) const {
  Scalar s;
  crypto_core_ristretto255_scalar_reduce(s.bytes_.data(), bytes.data());
  return s;
}

Scalar Group::FromInteger(std::uint64_t value) const {
  Scalar s;
  for (std::size_t i = 0; i < 8; ++i) s.bytes_[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return s;
}

Scalar Group::Add(const Scalar& a, const Scalar& b) const {
  Scalar out;
  crypto_core_ristretto255_scalar_add(out.bytes_.data(), a.bytes_.data(), b.bytes_.data());
  return out;
}

Scalar Group::Sub(const Scalar& a, const Scalar& b) const {
  Scalar out;
  crypto_core_ristretto255_scalar_sub(out.bytes_.data(), a.bytes_.data(), b.bytes_.data());
  return out;
}

Scalar Group::Mul(const Scalar& a, const Scalar& b) const {
  Scalar out;
  crypto_core_ristretto255_scalar_mul(out.bytes_.data(), a.bytes_.data(), b.bytes_.data());
  return out;
}

Scalar Group::Negate(const Scalar& a) const {
  Scalar out;
  crypto_core_ristretto255_scalar_negate(out.bytes_.data(), a.bytes_.data());
  return out;
}

Scalar Group::Invert(const Scalar& a) const {
  // -1 only for zero, whose written result (zero) is the answer the header promises.
  Scalar out;
  [[maybe_unused]] const int status =
      crypto_core_ristretto255_scalar_invert(out.bytes_.data(), a.bytes_.data());
  return out;
}

Scalar Group::Select(std::uint8_t mask, const Scalar& yes, const Scalar& no) const {
  Scalar out;
  SelectBytes(mask, yes.bytes_, no.bytes_, out.bytes_);
  return out;
}

std::optional<Point> Group::Decode(std::span<const std::uint8_t, 32> encoding) const {
  if ((encoding[31] & 0x80) != 0) return std::nullopt;
  if (crypto_core_ristretto255_is_valid_point(encoding.data()) != 1) return std::nullopt;
  Point p;
  std::copy(encoding.begin(), encoding.end(), p.bytes_.begin());
  return p;
}

std::optional<Point> Group::AddEncoded(const Point& a, std::span<const std::uint8_t, 32> p) const {
  if ((p[31] & 0x80) != 0) return std::nullopt;
  Point out;
  if (crypto_core_ristretto255_add(out.bytes_.data(), a.bytes_.data(), p.data()) != 0) {
    return std::nullopt;
  }
  return out;
}

std::optional<Point> Group::MulEncoded(const Scalar& s, std::span<const std::uint8_t, 32> p) const {
  if ((p[31] & 0x80) != 0) return std::nullopt;
  Point out;
  if (crypto_scalarmult_ristretto255(out.bytes_.data(), s.bytes_.data(), p.data()) == 0) return out;
  // -1 is also an identity product (a zero scalar or the identity point): only then valid.
  if (crypto_core_ristretto255_is_valid_point(p.data()) != 1) return std::nullopt;
  return Point{};
}

Point Group::Base() const {
  Point b;
  b.bytes_ = {0xe2, 0xf2, 0xae, 0x0a, 0x6a, 0xbc, 0x4e, 0x71, 0xa8, 0x84, 0xa9,
              0x61, 0xc5, 0x00, 0x51, 0x5f, 0x58, 0xe3, 0x0b, 0x6a, 0xa5, 0x82,
              0xdd, 0x8d, 0xb6, 0xa6, 0x59, 0x45, 0xe0, 0x8d, 0x2d, 0x76};
  return b;
}

Point Group::BaseMul(const Scalar& s) const {
  // -1 means an identity product, whose encoding (all zeros) has been written.
  Point out;
  [[maybe_unused]] const int status =
      crypto_scalarmult_ristretto255_base(out.bytes_.data(), s.bytes_.data());
  return out;
}

Point Group::Mul(const Scalar& s, const Point& p) const {
  // -1 means an identity product (a zero scalar or the identity point), written as all zeros.
  Point out;
  [[maybe_unused]] const int status =
      crypto_scalarmult_ristretto255(out.bytes_.data(), s.bytes_.data(), p.bytes_.data());
  return out;
}

Point Group::Add(const Point& a, const Point& b) const {
  Point out;
  if (crypto_core_ristretto255_add(out.bytes_.data(), a.bytes_.data(), b.bytes_.data()) != 0) {
    Panic("ristretto255: point addition on an invalid encoding");
  }
  return out;
}

Point Group::Sub(const Point& a, const Point& b) const {
  Point out;
  if (crypto_core_ristretto255_sub(out.bytes_.data(), a.bytes_.data(), b.bytes_.data()) != 0) {
    Panic("ristretto255: point subtraction on an invalid encoding");
  }
  return out;
}

Point Group::AddSecret(const Point& a, const Point& b) const {
  // The encodings come from libsodium itself, so the call cannot fail, and its status is not
  // branched on.
  Point out;
  [[maybe_unused]] const int status =
      crypto_core_ristretto255_add(out.bytes_.data(), a.bytes_.data(), b.bytes_.data());
  return out;
}

Point Group::Select(std::uint8_t mask, const Point& yes, const Point& no) const {
  Point out;
  SelectBytes(mask, yes.bytes_, no.bytes_, out.bytes_);
  return out;
}

Point Group::FromHash(std::span<const std::uint8_t, 64> bytes) const {
  Point out;
  crypto_core_ristretto255_from_hash(out.bytes_.data(), bytes.data());
  return out;
}

Wide Sha512(std::span<const std::uint8_t> data) {
  Wide out{};
  crypto_hash_sha512(out.data(), data.data(), data.size());
  return out;
}

Sha512State::Sha512State() { crypto_hash_sha512_init(AsState(state_)); }

Sha512State::~Sha512State() { sodium_memzero(state_.data(), state_.size()); }

void Sha512State::Update(std::span<const std::uint8_t> data) {
  crypto_hash_sha512_update(AsState(state_), data.data(), data.size());
}

Wide Sha512State::Final() {
  Wide out{};
  crypto_hash_sha512_final(AsState(state_), out.data());
  return out;
}

}  // namespace ovrin::ristretto255
