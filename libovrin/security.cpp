#include "ovrin/libovrin/libovrin.hpp"

namespace ovrin {

bool OVRIN::ValidateParameters(const BigInt& q) const {
  // The three tests are pure, so their conjunction does not depend on the order in which they
  // run: the cheap ones go first, and the primality test, which costs as much as the rest of an
  // address, only runs on the rare prime that passes them.
  if (g_ == BigInt(1) || g_ >= p_) return false;
  if (g_.PowMod(q, p_) != BigInt(1)) return false;
  return p_.IsProbablePrime20();
}

}  // namespace ovrin
