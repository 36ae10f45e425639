// The constant-time check, run under Valgrind's memcheck by `make ct`. While it is armed, the
// random source below marks every byte it delivers as undefined, so the private key and the
// prover's exponent are secret from the moment they are drawn, and so is everything computed
// from them. memcheck then reports every conditional jump and every memory address that depends
// on them. The library declassifies what becomes public (the public key, the commitment, r, P and
// the verdict of each rejection-sampling step) where it does, so a clean run means that nothing
// else about the secrets steered the code.
//
// The key is drawn, multiplied and committed with by NewNetworkAddress, and the exponent drawn
// and used by the prover; each runs several times so that the rejection steps, which turn down
// about half of the key candidates and up to a quarter of the exponent candidates, are taken
// too. The prime is drawn unarmed: it is not one of the secrets this checks.
//
// With the argument "canary" the program also branches on the key itself, to show that such a
// branch is caught: that run must fail.
#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <span>

#include "ovrin/common/address.hpp"
#include "ovrin/libovrin/libovrin.hpp"
#include "ovrin/platform/random.hpp"
#include "platform/secret_int.hpp"

namespace {

constexpr int kRuns = 8;

class SecretSource final : public ovrin::random::Source {
 public:
  ovrin::Status Fill(std::span<std::uint8_t> out) override {
    ovrin::Status filled = ovrin::random::System().Fill(out);
    if (armed) (void)VALGRIND_MAKE_MEM_UNDEFINED(out.data(), out.size());
    return filled;
  }
  bool armed = false;
};

// How the bytes stand for memcheck, asked without reporting anything: kSecret when every byte
// has undefined bits (a masked top byte keeps some), kPublic when none has.
enum class Shadow { kPublic, kSecret, kMixed, kUnknown };

Shadow ShadowOf(const void* data, std::size_t size) {
  std::array<unsigned char, 256> vbits{};
  if (size > vbits.size() || VALGRIND_GET_VBITS(data, vbits.data(), size) != 1) {
    return Shadow::kUnknown;
  }
  std::size_t secret = 0;
  for (std::size_t i = 0; i < size; ++i) secret += vbits[i] != 0 ? 1 : 0;
  if (secret == 0) return Shadow::kPublic;
  return secret == size ? Shadow::kSecret : Shadow::kMixed;
}

Shadow ShadowOf(std::span<const mp_limb_t> limbs) {
  return ShadowOf(limbs.data(), limbs.size_bytes());
}

Shadow ShadowOf(const ovrin::BigInt& v) {
  mpz_srcptr z = v.get();
  return ShadowOf({z->_mp_d, mpz_size(z)});
}

int failures = 0;

void Require(bool ok, const char* what) {
  if (!ok) {
    std::printf("ct: FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (RUNNING_ON_VALGRIND == 0) {
    std::puts("ct: run this under Valgrind's memcheck (make ct)");
    return 2;
  }
  const bool canary = argc > 1 && std::strcmp(argv[1], "canary") == 0;
  SecretSource source;
  ovrin::random::Replace(&source);

  for (int i = 0; i < kRuns; ++i) {
    source.armed = true;
    auto address = ovrin::NewNetworkAddress(37.8199, -122.4783);
    source.armed = false;
    Require(address.has_value(), "NewNetworkAddress failed");
    if (!address) break;
    // The mark followed the key through the library's copies, so the check saw it throughout.
    Require(ShadowOf(address->PrivateKey.Bytes().data(), 32) == Shadow::kSecret,
            "the stored private key is no longer marked secret");
    Require(ShadowOf(address->PublicKey.Bytes().data(), 32) == Shadow::kPublic,
            "the public key was not declassified");
    Require(ShadowOf(address->LocationCommitment.Bytes().data(), 32) == Shadow::kPublic,
            "the commitment was not declassified");
    if (canary && address->PrivateKey.Bytes()[0] == 0x5a) std::puts("ct: canary");
  }

  const ovrin::OVRIN record = ovrin::NewOVRIN("[42101 -107703]", 256);
  for (int i = 0; i < kRuns; ++i) {
    source.armed = true;
    auto [r, P] = record.Prover();
    source.armed = false;
    Require(ShadowOf(r) == Shadow::kPublic, "r was not declassified");
    Require(ShadowOf(P) == Shadow::kPublic, "P is not public");
    // Public values may steer anything: this must report nothing.
    Require(r.PowMod(record.Hs, record.p()) == P, "P is not r^Hs mod p");
  }

  // The prover's own steps, to see that the mark really went through GMP: the exponent and the
  // power computed from it are secret until the prover declassifies r.
  source.armed = true;
  auto k = ovrin::bigrand::SecretBelow(record.p());
  source.armed = false;
  Require(k.has_value(), "the exponent draw failed");
  if (k) {
    Require(ShadowOf(k->Limbs()) == Shadow::kSecret, "the exponent is not marked secret");
    const ovrin::SecretInt power = ovrin::PowModSec(record.g(), *k, record.p());
    Require(ShadowOf(power.Limbs()) == Shadow::kSecret, "g^k mod p is not marked secret");
  }

  ovrin::random::Replace(nullptr);
  std::printf("ct: %d key draws with commitments and %d provers checked, %d failed requirements\n",
              kRuns, kRuns, failures);
  return failures == 0 ? 0 : 1;
}
