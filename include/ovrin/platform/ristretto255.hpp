// The prime-order group ristretto255 (RFC 9496): points as canonical 32-byte encodings, with the
// scalars modulo l that it shares with Ed25519's group, and SHA-512.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "ovrin/platform/ed25519.hpp"

namespace ovrin::ristretto255 {

// Both groups have the order l, so one scalar type serves both: it wipes itself when dropped.
using Scalar = ed25519::Scalar;

// A group element in its canonical encoding. Points are made only by the group, so the bytes are
// always a valid encoding.
class Point {
 public:
  Point() = default;  // the identity, whose encoding is all zeros

  [[nodiscard]] const std::array<std::uint8_t, 32>& Bytes() const { return bytes_; }
  [[nodiscard]] bool IsIdentity() const;
  friend bool operator==(const Point&, const Point&) = default;

 private:
  friend class Group;
  std::array<std::uint8_t, 32> bytes_{};
};

using Wide = std::array<std::uint8_t, 64>;

// The group handle: stateless. Scalar arithmetic, products and sums run in time independent of
// the values; only decoding an encoding from outside tells whether it was valid.
class Group {
 public:
  // ---- Scalars ----
  // The 32 bytes as a scalar when they are below l (checked in constant time), else nothing.
  [[nodiscard]] std::optional<Scalar> CanonicalScalar(
      std::span<const std::uint8_t, 32> bytes) const;
  // 64 bytes read as a little-endian integer, reduced modulo l.
  [[nodiscard]] Scalar Reduce(std::span<const std::uint8_t, 64> bytes) const;
  [[nodiscard]] Scalar FromInteger(std::uint64_t value) const;
  [[nodiscard]] Scalar Add(const Scalar& a, const Scalar& b) const;
  [[nodiscard]] Scalar Sub(const Scalar& a, const Scalar& b) const;
  [[nodiscard]] Scalar Mul(const Scalar& a, const Scalar& b) const;
  [[nodiscard]] Scalar Negate(const Scalar& a) const;
  // 1/a modulo l; zero for zero.
  [[nodiscard]] Scalar Invert(const Scalar& a) const;
  // `mask` all ones picks `yes`, zero picks `no`, without a branch on the mask.
  [[nodiscard]] Scalar Select(std::uint8_t mask, const Scalar& yes, const Scalar& no) const;

  // ---- Points ----
  // The point of an encoding read from outside, strictly: canonical (s < p, s even, bit 255
  // clear) and on the group. The identity decodes; callers that refuse it test IsIdentity.
  [[nodiscard]] std::optional<Point> Decode(std::span<const std::uint8_t, 32> encoding) const;
  // a + p and s*p for an encoding p read from outside, decoded strictly (as Decode does) within
  // the operation, which saves the separate decoding: nothing when p is not a valid encoding.
  [[nodiscard]] std::optional<Point> AddEncoded(const Point& a,
                                                std::span<const std::uint8_t, 32> p) const;
  [[nodiscard]] std::optional<Point> MulEncoded(const Scalar& s,
                                                std::span<const std::uint8_t, 32> p) const;
  [[nodiscard]] Point Base() const;
  // s times the generator, s times p: exact for every scalar, a zero product included.
  [[nodiscard]] Point BaseMul(const Scalar& s) const;
  [[nodiscard]] Point Mul(const Scalar& s, const Point& p) const;
  [[nodiscard]] Point Add(const Point& a, const Point& b) const;
  [[nodiscard]] Point Sub(const Point& a, const Point& b) const;
  // The same sum where the operands are secret: the only data-dependent step inside is
  // libsodium's validity test of each encoding, whose outcome is fixed for the encodings this
  // class makes. The constant-time check's suppression names this function, and nothing else.
  [[nodiscard]] Point AddSecret(const Point& a, const Point& b) const;
  [[nodiscard]] Point Select(std::uint8_t mask, const Point& yes, const Point& no) const;
  // RFC 9496's one-way map of 64 uniform bytes to a point.
  [[nodiscard]] Point FromHash(std::span<const std::uint8_t, 64> bytes) const;
};

// SHA-512, one-shot and streaming.
[[nodiscard]] Wide Sha512(std::span<const std::uint8_t> data);

class Sha512State {
 public:
  Sha512State();
  ~Sha512State();
  Sha512State(const Sha512State&) = delete;
  Sha512State& operator=(const Sha512State&) = delete;
  void Update(std::span<const std::uint8_t> data);
  [[nodiscard]] Wide Final();

 private:
  // libsodium's crypto_hash_sha512_state, opaque here: 8 + 2 words of state and a 128-byte block.
  alignas(16) std::array<std::uint8_t, 208> state_{};
};

}  // namespace ovrin::ristretto255
