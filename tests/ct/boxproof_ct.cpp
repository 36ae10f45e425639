// The constant-time check of the location box prover, run under Valgrind's memcheck by `make ct`.
// The secret key, the position and every byte the random source delivers (the blindings r and
// rho, the key nonce's draw, and every bit's k, e-bar and z-bar) are marked undefined, so that
// the bits, the digits and everything derived from them are secret too; memcheck then reports
// every conditional jump and memory address that depends on them. The prover declassifies what
// it publishes (the public key, the commitments, the bit commitments, the first messages and the
// responses) and the verdicts of its checks; a clean run means nothing else steered it. The
// record must come out public, and the opening's blindings still secret.
//
// With the argument "canary" the program also branches on a blinding, to show that such a
// branch is caught: that run must fail.
#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "ovrin/boxproof/boxproof.hpp"
#include "ovrin/platform/random.hpp"

namespace {

namespace bp = ovrin::boxproof;

class SecretSource final : public ovrin::random::Source {
 public:
  ovrin::Status Fill(std::span<std::uint8_t> out) override {
    ovrin::Status filled = ovrin::random::System().Fill(out);
    (void)VALGRIND_MAKE_MEM_UNDEFINED(out.data(), out.size());
    return filled;
  }
};

// True when every byte at `data` has undefined bits, asked without reporting anything.
bool Secret(const void* data, std::size_t size) {
  std::vector<unsigned char> vbits(size);
  if (VALGRIND_GET_VBITS(data, vbits.data(), size) != 1) return false;
  for (unsigned char v : vbits) {
    if (v == 0) return false;
  }
  return true;
}

// True when no byte has an undefined bit.
bool Public(const void* data, std::size_t size) {
  return VALGRIND_CHECK_MEM_IS_DEFINED(data, size) == 0;
}

int failures = 0;

void Require(bool ok, const char* what) {
  if (!ok) {
    std::printf("boxproof ct: FAILED: %s\n", what);
    ++failures;
  }
}

// The canary: a branch on a blinding, which the check must report here.
[[gnu::noinline]] void BranchOnBlinding(const bp::Opening& opening) {
  if ((opening.latBlinding[0] & 1) != 0) std::puts("boxproof ct: canary");
}

}  // namespace

int main(int argc, char** argv) {
  if (RUNNING_ON_VALGRIND == 0) {
    std::puts("boxproof ct: run this under Valgrind's memcheck (make ct)");
    return 2;
  }
  const bool canary = argc > 1 && std::strcmp(argv[1], "canary") == 0;
  SecretSource source;
  const std::array<std::uint8_t, 4> context = {'c', 't', ' ', '1'};
  struct Run {
    bp::Box box;
    bp::Position at;
    bool reuse;
  };
  // A position on an edge, one inside a city box (18 + 19 bits, both values of the top bit
  // across the runs), and one proved again with the first record's blindings.
  const std::array<Run, 4> runs = {{
      {{-1, 0, 0, 1}, {-1, 1}, false},
      {{37'700'000, 37'900'000, -122'600'000, -122'300'000}, {37'819'900, -122'478'300}, false},
      {{37'700'000, 37'900'000, -122'600'000, -122'300'000}, {37'701'000, -122'300'000}, false},
      {{-1, 0, 0, 1}, {-1, 1}, true},
  }};
  std::optional<bp::Blindings> blindings;
  for (const Run& run : runs) {
    std::array<std::uint8_t, 32> sk{};
    if (!ovrin::random::System().Fill(sk)) return 2;
    sk[31] &= 0x0f;  // below l, and nonzero with overwhelming probability
    bp::Position at = run.at;
    (void)VALGRIND_MAKE_MEM_UNDEFINED(sk.data(), sk.size());
    (void)VALGRIND_MAKE_MEM_UNDEFINED(&at, sizeof at);
    bp::ProveOptions options;
    if (run.reuse && blindings) {
      (void)VALGRIND_MAKE_MEM_UNDEFINED(&*blindings, sizeof *blindings);
      options.blindings = &*blindings;
    }
    auto proved = bp::ProveBox(sk, at, run.box, context, source, options);
    Require(proved.has_value(), "ProveBox failed");
    if (!proved) break;
    const bp::Record& r = proved->record;
    Require(Public(r.publicKey.data(), 32), "the public key is not public");
    Require(Public(r.latCommitment.data(), 32) && Public(r.lonCommitment.data(), 32),
            "a commitment is not public");
    Require(Public(r.proof.data(), r.proof.size()), "the proof is not public");
    Require(Secret(proved->opening.latBlinding.data(), 32) &&
                Secret(proved->opening.lonBlinding.data(), 32),
            "a blinding is no longer marked secret");
    // The record is public, so verifying it must report nothing.
    Require(bp::VerifyBox(r).has_value(), "the record does not verify");
    if (canary) BranchOnBlinding(proved->opening);
    if (!blindings) {
      auto taken = proved->opening.GetBlindings();
      if (taken) blindings = *taken;
    }
  }

  // Many at once, as the tool proves a file of positions: ProveBoxes on two threads, each record
  // for a fresh key drawn from the marked source, each position marked secret as it is taken.
  const std::array<bp::Position, 3> positions = {{{-1, 1}, {0, 0}, {-1, 0}}};
  std::size_t taken = 0, proved = 0;
  ovrin::random::Source* const previous = ovrin::random::Replace(&source);
  const auto made = bp::ProveBoxes(
      [&]() -> ovrin::Result<std::optional<bp::Position>> {
        if (taken == positions.size()) return std::nullopt;
        bp::Position at = positions[taken++];
        (void)VALGRIND_MAKE_MEM_UNDEFINED(&at, sizeof at);
        return at;
      },
      {-1, 0, 0, 1}, context, 2,
      [&](const bp::ProvedBox& one) -> ovrin::Status {
        const bp::Record& r = one.record;
        Require(Public(r.publicKey.data(), 32) && Public(r.proof.data(), r.proof.size()) &&
                    Public(r.latCommitment.data(), 32) && Public(r.lonCommitment.data(), 32),
                "a record of ProveBoxes is not public");
        Require(Secret(one.key.secretKey.Bytes().data(), 32), "a drawn key is not secret");
        Require(Secret(&one.opening.lat, sizeof one.opening.lat) &&
                    Secret(one.opening.latBlinding.data(), 32),
                "an opening of ProveBoxes is no longer secret");
        ++proved;
        return {};
      });
  ovrin::random::Replace(previous);
  Require(made.has_value() && proved == positions.size(), "ProveBoxes failed");
  std::printf("boxproof ct: %zu provers and ProveBoxes checked, %d failed requirements\n",
              runs.size(), failures);
  return failures == 0 ? 0 : 1;
}
