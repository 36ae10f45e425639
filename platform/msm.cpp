// The first, plain form: every element kept as its encoding and every product through libsodium.
// It fixes the interface and the results; a faster form replaces the inside only.
#include "platform/msm.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace ovrin::ristretto255::msm {

struct Element::Repr {
  std::array<std::uint8_t, 32> encoding;
};

namespace {

Element FromEncoding(const std::array<std::uint8_t, 32>& encoding) {
  Element e;
  e.repr().encoding = encoding;
  return e;
}

}  // namespace

Element::Element() { static_assert(sizeof(Repr) <= sizeof(storage_)); }

const Element::Repr& Element::repr() const {
  return *reinterpret_cast<const Repr*>(storage_.data());
}
Element::Repr& Element::repr() { return *reinterpret_cast<Repr*>(storage_.data()); }

bool Element::IsIdentity() const {
  return std::all_of(repr().encoding.begin(), repr().encoding.end(),
                     [](std::uint8_t b) { return b == 0; });
}

std::array<std::uint8_t, 32> Element::Encode() const { return repr().encoding; }

bool operator==(const Element& a, const Element& b) { return a.Encode() == b.Encode(); }

std::optional<Element> Decode(std::span<const std::uint8_t, 32> encoding) {
  std::array<std::uint8_t, 32> bytes{};
  std::memcpy(bytes.data(), encoding.data(), 32);
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
    return Element{};
  }
  // libsodium takes bit 255 as the low bits' point; the encoding is canonical only without it.
  if ((bytes[31] & 0x80) != 0 || crypto_core_ristretto255_is_valid_point(bytes.data()) != 1) {
    return std::nullopt;
  }
  return FromEncoding(bytes);
}

Element Base() {
  std::array<std::uint8_t, 32> one{};
  one[0] = 1;
  std::array<std::uint8_t, 32> out{};
  crypto_scalarmult_ristretto255_base(out.data(), one.data());
  return FromEncoding(out);
}

Element Add(const Element& a, const Element& b) {
  if (a.IsIdentity()) return b;
  if (b.IsIdentity()) return a;
  std::array<std::uint8_t, 32> out{};
  crypto_core_ristretto255_add(out.data(), a.repr().encoding.data(), b.repr().encoding.data());
  return FromEncoding(out);
}

Element Negate(const Element& a) {
  if (a.IsIdentity()) return a;
  std::array<std::uint8_t, 32> one{1};
  std::array<std::uint8_t, 32> minus_one{};
  crypto_core_ristretto255_scalar_negate(minus_one.data(), one.data());
  std::array<std::uint8_t, 32> out{};
  if (crypto_scalarmult_ristretto255(out.data(), minus_one.data(), a.repr().encoding.data()) != 0) {
    out.fill(0);
  }
  return FromEncoding(out);
}

Element MultiScalarMul(std::span<const ScalarBytes> scalars, std::span<const Element> points) {
  Element sum;
  for (std::size_t i = 0; i < scalars.size() && i < points.size(); ++i) {
    if (points[i].IsIdentity()) continue;
    std::array<std::uint8_t, 32> product{};
    // A zero product is reported as a failure, with the identity written: it adds nothing.
    if (crypto_scalarmult_ristretto255(product.data(), scalars[i].data(),
                                       points[i].repr().encoding.data()) != 0) {
      continue;
    }
    sum = Add(sum, FromEncoding(product));
  }
  return sum;
}

struct Precomputed::Tables {
  std::vector<Element> bases;
};

Precomputed::Precomputed(std::span<const Element> bases)
    : tables_(new Tables{{bases.begin(), bases.end()}}) {}
Precomputed::~Precomputed() { delete tables_; }
std::size_t Precomputed::size() const { return tables_->bases.size(); }

Element MultiScalarMul(const Precomputed& fixed, std::span<const ScalarBytes> fixedScalars,
                       std::span<const ScalarBytes> scalars, std::span<const Element> points) {
  const std::size_t count = std::min(fixedScalars.size(), fixed.size());
  return Add(MultiScalarMul(fixedScalars.first(count),
                            std::span<const Element>(fixed.tables().bases).first(count)),
             MultiScalarMul(scalars, points));
}

Element SecretMultiScalarMul(std::span<const ed25519::Scalar> scalars,
                             std::span<const Element> points) {
  // libsodium's products are constant time; so are its sums of valid encodings.
  Element sum;
  for (std::size_t i = 0; i < scalars.size() && i < points.size(); ++i) {
    std::array<std::uint8_t, 32> product{};
    if (crypto_scalarmult_ristretto255(product.data(), scalars[i].Bytes().data(),
                                       points[i].repr().encoding.data()) != 0) {
      product.fill(0);
    }
    sum = Add(sum, FromEncoding(product));
  }
  return sum;
}

}  // namespace ovrin::ristretto255::msm
