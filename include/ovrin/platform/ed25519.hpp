// The prime-order group of Ed25519: scalars modulo l and points as their 32-byte encodings.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "ovrin/error.hpp"

namespace ovrin::ristretto255 {
class Group;
}  // namespace ovrin::ristretto255

namespace ovrin::ed25519 {

// An integer modulo l = 2^252 + 27742317777372353535851937790883648493, as 32 little-endian
// bytes, always fully reduced. Scalars may be private keys: a copy never passes through the
// registers, comparisons take the same time whatever the values, and every copy is wiped when
// dropped.
class Scalar {
 public:
  Scalar() = default;  // zero
  Scalar(const Scalar& other);
  Scalar& operator=(const Scalar& other);
  ~Scalar();

  [[nodiscard]] const std::array<std::uint8_t, 32>& Bytes() const { return bytes_; }
  [[nodiscard]] bool IsZero() const;
  friend bool operator==(const Scalar& a, const Scalar& b);

 private:
  friend class Group;
  // ristretto255 has the same order l and does its scalar arithmetic on this type.
  friend class ristretto255::Group;
  std::array<std::uint8_t, 32> bytes_{};
};

// A point of the prime-order subgroup, held in its RFC 8032 encoding (which is canonical).
class Point {
 public:
  Point() = default;  // the identity, (0, 1)

  [[nodiscard]] const std::array<std::uint8_t, 32>& Bytes() const { return bytes_; }
  friend bool operator==(const Point&, const Point&) = default;

 private:
  friend class Group;
  std::array<std::uint8_t, 32> bytes_{1};
};

// The group handle: stateless; it makes the scalars and points of Ed25519.
class Group {
 public:
  // The bytes read as one little-endian integer, of any length, reduced modulo l.
  [[nodiscard]] Scalar ScalarFromBytes(std::span<const std::uint8_t> bytes) const;
  // Uniform over 1 .. l-1, drawn from the process's random source.
  [[nodiscard]] Result<Scalar> RandomScalar() const;
  // (a + b) mod l.
  [[nodiscard]] Scalar AddScalars(const Scalar& a, const Scalar& b) const;

  [[nodiscard]] Point Base() const;
  // s times B, exact for every scalar including zero.
  [[nodiscard]] Point BaseMul(const Scalar& s) const;
  // s times p, exact for every scalar including zero.
  [[nodiscard]] Point Mul(const Scalar& s, const Point& p) const;
  [[nodiscard]] Point Add(const Point& a, const Point& b) const;
  [[nodiscard]] Point Sub(const Point& a, const Point& b) const;

  // The point of an encoding read from outside: 32 bytes that libsodium accepts as a valid
  // point (canonical, on the curve, in the prime-order subgroup, not of small order; so the
  // identity is refused too). Defined in ed25519_decode.cpp.
  [[nodiscard]] Result<Point> Decode(std::span<const std::uint8_t> encoding) const;
};

}  // namespace ovrin::ed25519
