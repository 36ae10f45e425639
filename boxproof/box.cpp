// The box and its bit decomposition, and the names of the reasons.
#include <sodium.h>

#include <bit>

#include "boxproof/internal.hpp"
#include "ovrin/boxproof/boxproof.hpp"

namespace ovrin::boxproof {
namespace {

detail::Dimension DimensionOf(std::int64_t min, std::int64_t max, std::int64_t offset) {
  const std::int64_t width = max - min;
  if (width <= 0) return {min + offset, width, 0, 0};  // an invalid box has no decomposition
  const auto bits = static_cast<int>(std::bit_width(static_cast<std::uint64_t>(width)));
  return {min + offset, width, bits, width - (std::int64_t{1} << (bits - 1)) + 1};
}

}  // namespace

std::string_view Name(Reason reason) {
  switch (reason) {
    case Reason::Format:
      return "Format";
    case Reason::Version:
      return "Version";
    case Reason::Context:
      return "Context";
    case Reason::Region:
      return "Region";
    case Reason::Length:
      return "Length";
    case Reason::Scalar:
      return "Scalar";
    case Reason::Point:
      return "Point";
    case Reason::Sum:
      return "Sum";
    case Reason::Challenge:
      return "Challenge";
    case Reason::OpenRange:
      return "OpenRange";
    case Reason::OpenMismatch:
      return "OpenMismatch";
    case Reason::OpenRegion:
      return "OpenRegion";
    case Reason::OpenRecord:
      return "OpenRecord";
    case Reason::OpenNonce:
      return "OpenNonce";
    case Reason::OpenSignature:
      return "OpenSignature";
    case Reason::ProveCoord:
      return "ProveCoord";
    case Reason::ProveRegion:
      return "ProveRegion";
    case Reason::ProveContext:
      return "ProveContext";
    case Reason::ProveKey:
      return "ProveKey";
    case Reason::ProveOutside:
      return "ProveOutside";
    case Reason::Random:
      return "Random";
  }
  return "Unknown";
}

Error BoxError::ToError() const {
  std::string text(Name());
  text.append(": ").append(message);
  return Error{std::move(text)};
}

bool Box::IsValid() const {
  return -kLatLimit <= latMin && latMin < latMax && latMax <= kLatLimit && -kLonLimit <= lonMin &&
         lonMin < lonMax && lonMax <= kLonLimit;
}

int Box::LatBits() const { return detail::LatDimension(*this).bits; }
int Box::LonBits() const { return detail::LonDimension(*this).bits; }

std::size_t Box::ProofSize() const {
  return detail::kProofHead + detail::kBitBytes * static_cast<std::size_t>(LatBits() + LonBits());
}

Position::~Position() { sodium_memzero(this, sizeof *this); }

namespace detail {

Dimension LatDimension(const Box& box) { return DimensionOf(box.latMin, box.latMax, kLatLimit); }
Dimension LonDimension(const Box& box) { return DimensionOf(box.lonMin, box.lonMax, kLonLimit); }

}  // namespace detail
}  // namespace ovrin::boxproof
