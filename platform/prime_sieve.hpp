// Cheap tests that random prime candidates meet before the strength-20 test. Both reject only
// composites, so a draw that applies them returns exactly the prime it would return without them.
#pragma once

#include <gmp.h>

#include <cstdint>

namespace ovrin::bigrand::detail {

struct SieveTable;

// One draw's filter for candidates of one size. Not shared between threads: it holds scratch
// values (the tables behind it are shared and read-only).
class CandidateFilter {
 public:
  explicit CandidateFilter(std::uint64_t bits);
  ~CandidateFilter();
  CandidateFilter(const CandidateFilter&) = delete;
  CandidateFilter& operator=(const CandidateFilter&) = delete;
  CandidateFilter(CandidateFilter&&) = delete;
  CandidateFilter& operator=(CandidateFilter&&) = delete;

  // For an odd n >= 3: false when n has an odd prime factor up to the size's sieve bound other
  // than n itself, or fails the Fermat test to base 2; true otherwise. A prime is never refused.
  [[nodiscard]] bool MayBePrime(mpz_srcptr n);

 private:
  [[nodiscard]] bool HasSmallFactor(mpz_srcptr n) const;
  [[nodiscard]] bool PassesFermat2(mpz_srcptr n);

  const SieveTable& table_;
  mpz_t base_, exponent_, power_;
};

}  // namespace ovrin::bigrand::detail
