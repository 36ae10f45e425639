// The small-prime sieve that random prime candidates meet first: most composites have a small
// factor, and finding it costs far less than any exponentiation.
#pragma once

#include <gmp.h>

#include <cstdint>

namespace ovrin::bigrand::detail {

struct SieveTable;

// The odd primes up to a bound chosen for candidates of one size. Shared tables, read only, so
// one sieve may serve any number of threads.
class SmallFactorSieve {
 public:
  explicit SmallFactorSieve(std::uint64_t bits);

  // For an odd n >= 3: true when n has an odd prime factor up to the bound other than n itself.
  [[nodiscard]] bool HasSmallFactor(mpz_srcptr n) const;

  // The bound, a power of two.
  [[nodiscard]] std::uint32_t Bound() const;

 private:
  const SieveTable& table_;
};

}  // namespace ovrin::bigrand::detail
