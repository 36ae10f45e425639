#include "platform/prime_test.hpp"

#include <openssl/bn.h>

#include <bit>
#include <initializer_list>
#include <optional>

#include "platform/scrub.hpp"

namespace ovrin::bigrand::detail {
namespace {

static_assert(GMP_NUMB_BITS == 64 && GMP_NAIL_BITS == 0, "limbs are taken as 64 whole bits");
// GMP's limbs, least significant first, are then the value's little-endian bytes as they lie.
static_assert(std::endian::native == std::endian::little);

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct BnMontFree {
  void operator()(BN_MONT_CTX* mont) const { BN_MONT_CTX_free(mont); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Reads a GMP value into an OpenSSL one.
bool ToBn(mpz_srcptr z, BIGNUM* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(mpz_limbs_read(z));
  return BN_lebin2bn(bytes, static_cast<int>(mpz_size(z) * sizeof(mp_limb_t)), out) != nullptr;
}

}  // namespace

// Measured by `make bench` (the engine comparison) on the development machine, AMD EPYC with
// ADX and BMI2, in two runs: OpenSSL gains only where its squaring code for whole multiples of 8
// words applies, is about even at other multiples of 4 and slower by a third to a half elsewhere.
// Ratios of CPU time to mpz_powm at the same size (base 2 with a fresh Montgomery context and
// conversion, as a candidate pays them; a random base):
//
//   words        base 2, word engine   random base, kOpenSsl   kOpenSslFixedWindow
//   8  (512)     0.94 .. 0.98          0.86 .. 0.89            0.74 .. 0.84
//   16 (1024)    0.72 .. 0.74          0.77 .. 0.78            0.83 .. 0.84
//   24 .. 64     0.61 .. 0.67          0.72 .. 0.78            0.78 .. 0.87
//   80, 96       0.76 .. 0.85          0.82 .. 0.98            0.95 .. 1.06
//   128          0.91 .. 1.04          1.08 .. 1.10            1.15 .. 1.20
//
// so each test takes OpenSSL where it gains a tenth or more in both runs.
EngineChoice EngineFor(std::uint64_t limbs) {
  if (limbs % 8 != 0 || limbs > 96) return {Engine::kGmp, Engine::kGmp};
  if (limbs == 8) return {Engine::kGmp, Engine::kOpenSslFixedWindow};
  if (limbs <= 64) return {Engine::kOpenSsl, Engine::kOpenSsl};
  return {Engine::kOpenSsl, Engine::kGmp};
}

// The candidate n, n - 1 = 2^s d with d odd, and scratch values, in GMP's form and, once an
// OpenSSL engine needs them, in OpenSSL's with n's Montgomery context. The candidates and the
// prime are public, but every value is wiped when dropped all the same, as a BigInt is.
struct CandidateTest::State {
  mpz_srcptr n = nullptr;
  mpz_t nMinus1, d, y, base, bases;
  mp_bitcnt_t s = 0;

  bool openSslLoaded = false;  // the OpenSSL forms below are those of n
  std::unique_ptr<BN_CTX, BnCtxFree> ctx;
  std::unique_ptr<BN_MONT_CTX, BnMontFree> mont;
  Bn bnN, bnNMinus1, bnD, bnY, bnBase;

  State() { mpz_inits(nMinus1, d, y, base, bases, nullptr); }
  ~State() {
    for (mpz_ptr z : {nMinus1, d, y, base, bases}) {
      scrub::Limbs(z);
      mpz_clear(z);
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  State(State&&) = delete;
  State& operator=(State&&) = delete;

  void Load(mpz_srcptr candidate) {
    n = candidate;
    mpz_sub_ui(nMinus1, n, 1);
    s = mpz_scan1(nMinus1, 0);
    mpz_tdiv_q_2exp(d, nMinus1, s);
    openSslLoaded = false;
  }

  // n's OpenSSL forms and Montgomery context, made on the first call for each n (one context per
  // candidate, shared by all its tests); false when OpenSSL cannot allocate them.
  bool LoadOpenSsl() {
    if (openSslLoaded) return true;
    if (!ctx) {
      ctx.reset(BN_CTX_new());
      mont.reset(BN_MONT_CTX_new());
      for (Bn* bn : {&bnN, &bnNMinus1, &bnD, &bnY, &bnBase}) bn->reset(BN_new());
      if (!ctx || !mont || !bnN || !bnNMinus1 || !bnD || !bnY || !bnBase) {
        ctx.reset();  // tried again for the next candidate
        return false;
      }
    }
    openSslLoaded = ToBn(n, bnN.get()) && ToBn(nMinus1, bnNMinus1.get()) && ToBn(d, bnD.get()) &&
                    BN_MONT_CTX_set(mont.get(), bnN.get(), ctx.get()) == 1;
    return openSslLoaded;
  }

  // The strong test on GMP: base^d = 1, or base^(d 2^r) = n - 1 for some r < s.
  bool StrongGmp(mpz_srcptr b) {
    mpz_powm(y, b, d, n);
    if (mpz_cmp_ui(y, 1) == 0 || mpz_cmp(y, nMinus1) == 0) return true;
    for (mp_bitcnt_t r = 1; r < s; ++r) {
      mpz_mul(y, y, y);
      mpz_mod(y, y, n);
      if (mpz_cmp(y, nMinus1) == 0) return true;
      if (mpz_cmp_ui(y, 1) == 0) return false;  // a square root of 1 other than +-1
    }
    return false;
  }

  // The same on OpenSSL; nothing when OpenSSL fails (it can only fail to allocate).
  std::optional<bool> StrongOpenSsl(Engine engine, mpz_srcptr b) {
    if (!LoadOpenSsl()) return std::nullopt;
    BIGNUM* out = bnY.get();
    int done = 0;
    if (engine == Engine::kOpenSsl && mpz_cmp_ui(b, 2) == 0) {
      done = BN_mod_exp_mont_word(out, 2, bnD.get(), bnN.get(), ctx.get(), mont.get());
    } else if (ToBn(b, bnBase.get())) {
      done = engine == Engine::kOpenSslFixedWindow
                 ? BN_mod_exp_mont_consttime(out, bnBase.get(), bnD.get(), bnN.get(), ctx.get(),
                                             mont.get())
                 : BN_mod_exp_mont(out, bnBase.get(), bnD.get(), bnN.get(), ctx.get(), mont.get());
    }
    if (done != 1) return std::nullopt;
    if (BN_is_one(out) || BN_cmp(out, bnNMinus1.get()) == 0) return true;
    for (mp_bitcnt_t r = 1; r < s; ++r) {
      if (BN_mod_sqr(out, out, bnN.get(), ctx.get()) != 1) return std::nullopt;
      if (BN_cmp(out, bnNMinus1.get()) == 0) return true;
      if (BN_is_one(out)) return false;
    }
    return false;
  }

  // A failing OpenSSL leaves the verdict to GMP, which gives the same.
  bool Strong(Engine engine, mpz_srcptr b) {
    if (engine != Engine::kGmp) {
      if (const std::optional<bool> verdict = StrongOpenSsl(engine, b)) return *verdict;
    }
    return StrongGmp(b);
  }

  // IsProbablePrime20's verdict, given that n passes the strong test to base 2.
  bool StrengthTwenty(Engine engine) {
    // Below 2^64 GMP may stop after Baillie-PSW, so there it decides alone (no OpenSSL engine
    // serves a size that small).
    if (engine == Engine::kGmp || mpz_size(n) < 2) {
      return mpz_probab_prime_p(n, kGmpBaillieReps + kRandomRounds) != 0;
    }
    // Trial division and Baillie-PSW, with no rounds to random bases: GMP's own Lucas test.
    if (mpz_probab_prime_p(n, kGmpBaillieReps) == 0) return false;
    // Then the rounds as GMP 6.2 draws their bases: from a fresh default random state each time,
    // uniform over 3 .. (n - 1) / 2, stopping at the first base that n fails.
    gmp_randstate_t random;
    gmp_randinit_default(random);
    mpz_tdiv_q_2exp(bases, n, 1);
    mpz_sub_ui(bases, bases, 2);
    bool prime = true;
    for (int round = 0; round < kRandomRounds && prime; ++round) {
      mpz_urandomm(base, random, bases);
      mpz_add_ui(base, base, 3);
      prime = Strong(engine, base);
    }
    gmp_randclear(random);
    return prime;
  }
};

CandidateTest::CandidateTest(std::uint64_t bits)
    : sieve_(bits), state_(std::make_unique<State>()) {}

CandidateTest::~CandidateTest() = default;

bool CandidateTest::IsPrime(mpz_srcptr n) {
  if (sieve_.HasSmallFactor(n)) return false;
  const EngineChoice engines = EngineFor(mpz_size(n));
  state_->Load(n);
  // 2^(n-1) = 1 mod n for every odd prime n, and the square roots of 1 on the way there are
  // +-1: most composites that pass the sieve fail this, and it is also the strength-20 test's
  // first step. Its verdict is taken again there, inside GMP's Baillie-PSW.
  mpz_set_ui(state_->base, 2);
  return state_->Strong(engines.base2, state_->base) && state_->StrengthTwenty(engines.strong);
}

bool CandidateTest::IsStrongProbablePrime(mpz_srcptr n, mpz_srcptr base, Engine engine) {
  state_->Load(n);
  return state_->Strong(engine, base);
}

}  // namespace ovrin::bigrand::detail
