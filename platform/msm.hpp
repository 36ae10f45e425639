// Multi-scalar multiplication on ristretto255, for verifiers: sum_i s_i * P_i over public scalars
// and points. Variable time: never give it a secret scalar or point.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ovrin::ristretto255::msm {

// A scalar as 32 little-endian bytes, reduced modulo l.
using ScalarBytes = std::array<std::uint8_t, 32>;

// A group element held for arithmetic. Opaque: made by Decode, Generator or the operations here.
class Element {
 public:
  Element();  // the identity
  [[nodiscard]] bool IsIdentity() const;
  // The canonical 32-byte encoding.
  [[nodiscard]] std::array<std::uint8_t, 32> Encode() const;
  friend bool operator==(const Element& a, const Element& b);

  // Implementation detail: the representation the operations work on.
  struct Repr;
  [[nodiscard]] const Repr& repr() const;
  Repr& repr();

 private:
  alignas(8) std::array<std::uint8_t, 160> storage_{};
};

// The point of an encoding from outside, strictly (canonical, on the group), else nothing. The
// identity decodes; callers that refuse it test IsIdentity.
[[nodiscard]] std::optional<Element> Decode(std::span<const std::uint8_t, 32> encoding);
[[nodiscard]] Element Base();
[[nodiscard]] Element Add(const Element& a, const Element& b);
[[nodiscard]] Element Negate(const Element& a);

// sum_i scalars[i] * points[i]; the spans have the same length (an empty sum is the identity).
[[nodiscard]] Element MultiScalarMul(std::span<const ScalarBytes> scalars,
                                     std::span<const Element> points);

}  // namespace ovrin::ristretto255::msm
