// The prime candidates' strong test on OpenSSL's Montgomery code, and the rule that picks it
// (EngineFor), in a file of their own. A program that never draws a prime of a size where
// OpenSSL is faster links platform/prime_without_openssl.cpp instead, which takes GMP at every
// size: libcrypto then stays out of its link, and so do the thousands of relocations of its
// pointer tables that the loader would apply at every start. The verdicts are the same.
#pragma once

#include <gmp.h>

#include <memory>
#include <optional>

#include "platform/prime_test.hpp"

namespace ovrin::bigrand::detail {

// OpenSSL's forms of one candidate at a time, with its Montgomery context and scratch values.
struct OpenSslState;
struct OpenSslStateFree {
  void operator()(OpenSslState* state) const;
};
using OpenSslForms = std::unique_ptr<OpenSslState, OpenSslStateFree>;

// The candidate n and n - 1 = 2^s d, d odd.
struct StrongCandidate {
  mpz_srcptr n, nMinus1, d;
  mp_bitcnt_t s;
};

// The strong test of the candidate to base b on an OpenSSL engine: b^d = 1, or b^(d 2^r) = n - 1
// for some r < s. `forms` are made when empty, and loaded with the candidate unless `loaded` says
// they hold it already (one Montgomery context per candidate, shared by all its tests). Nothing
// when OpenSSL fails (it can only fail to allocate) or is not linked.
[[nodiscard]] std::optional<bool> StrongOpenSsl(OpenSslForms& forms, bool& loaded, Engine engine,
                                                const StrongCandidate& candidate, mpz_srcptr b);

}  // namespace ovrin::bigrand::detail
