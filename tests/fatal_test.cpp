// The process-ending paths: each must write "panic: <message>", a blank line and a trace to
// standard error and exit with status 2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ovrin/common/address.hpp"
#include "ovrin/libovrin/libovrin.hpp"
#include "ovrin/platform/panic.hpp"
#include "test_support.hpp"

namespace ovrin {
namespace {

using ::testing::ExitedWithCode;

class Fatal : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Message, blank line, then at least one line of trace.
std::string PanicPattern(const std::string& message) {
  return "^panic: " + message + "\n\n[^\n]+\n";
}

TEST_F(Fatal, PanicWritesMessageBlankLineAndTrace) {
  EXPECT_EXIT(Panic("something broke"), ExitedWithCode(2), PanicPattern("something broke"));
}

// The whole of standard error: one message, a blank line, and trace lines only, so that no
// second message and no second trace was cut into the first.
std::string OnePanicPattern(const std::string& message) {
  return "^panic: " + message + "\n\n([^\n]*\\[0x[0-9a-f]+\\]\n)+$";
}

TEST_F(Fatal, OfManyStopsAtOnceTheFirstWinsAlone) {
  auto run = [] {
    constexpr int kThreads = 32;
    std::latch start(kThreads);
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&start, i] {
        start.arrive_and_wait();
        Panic("stop " + std::to_string(i));
      });
    }
  };
  for (int round = 0; round < 5; ++round) {
    EXPECT_EXIT(run(), ExitedWithCode(2), OnePanicPattern("stop [0-9]+"));
  }
}

void WriteError(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

// A hold keeps another thread's stop off until it ends; a stop on the holding thread itself
// does not wait for its own hold, nor does a second stop on a holding thread keep the first
// waiting.
TEST_F(Fatal, AHoldKeepsTheStopOfAnotherThreadOffUntilItEnds) {
  using namespace std::chrono_literals;
  auto heldRecord = [] {
    std::jthread panicking;
    {
      const PanicHold hold;
      panicking = std::jthread([] { Panic("from a worker"); });
      std::this_thread::sleep_for(50ms);  // long enough for the stop to be waiting
      WriteError("a record, ");
      WriteError("whole\n");
    }
    for (;;) ::pause();
  };
  EXPECT_EXIT(heldRecord(), ExitedWithCode(2),
              "^a record, whole\npanic: from a worker\n\n[^\n]+\n");

  auto ownHold = [] {
    const PanicHold hold;
    Panic("under its own hold");
  };
  EXPECT_EXIT(ownHold(), ExitedWithCode(2), OnePanicPattern("under its own hold"));

  auto bothStop = [] {
    const PanicHold hold;
    const std::jthread panicking([] { Panic("first"); });
    std::this_thread::sleep_for(50ms);
    Panic("second");
  };
  EXPECT_EXIT(bothStop(), ExitedWithCode(2), OnePanicPattern("(first|second)"));
}

TEST_F(Fatal, FailingSourceWhileTheKeyIsDrawn) {
  auto run = [] {
    testing::FailingSource failing;
    testing::ScopedSource scoped(failing);
    (void)GenerateAddress(37.8199, -122.4783, 256);
  };
  EXPECT_EXIT(run(), ExitedWithCode(2), PanicPattern("all readers failed"));
}

TEST_F(Fatal, FirstPrimeDrawRefusesTheSize) {
  for (std::int64_t bits : {1, 0, -256}) {
    EXPECT_EXIT((void)GenerateAddress(37.8199, -122.4783, bits), ExitedWithCode(2),
                PanicPattern("Failed to generate a large prime: bigrand: prime size must be at "
                             "least 2-bit"))
        << bits;
  }
}

TEST_F(Fatal, FirstPrimeDrawRefusesASizeThatCannotBeAllocated) {
  EXPECT_EXIT((void)GenerateAddress(37.8199, -122.4783, INT64_MAX), ExitedWithCode(2),
              PanicPattern("Failed to generate a large prime: bigrand: prime size too large"));
}

TEST_F(Fatal, FirstPrimeDrawLosesTheSource) {
  auto run = [] {
    testing::FailingSource failing;
    testing::ScopedSource scoped(failing);
    (void)NewOVRIN("x", 256);
  };
  EXPECT_EXIT(run(), ExitedWithCode(2),
              PanicPattern("Failed to generate a large prime: test source: no entropy"));
}

TEST_F(Fatal, SecondPrimeDrawLosesTheSource) {
  auto run = [] {
    testing::ScriptedSource source({testing::PrimeRead({0x1f})});  // 31, which fails validation
    testing::ScopedSource scoped(source);
    (void)NewOVRIN("x", 5);
  };
  EXPECT_EXIT(run(), ExitedWithCode(2),
              PanicPattern("Failed to generate a replacement large prime: scripted source: "
                           "unexpected draw of " +
                           std::to_string(bigrand::kPrimeReadBytes) + " bytes"));
}

TEST_F(Fatal, ProverLosesTheSource) {
  auto run = [] {
    const OVRIN record(BigInt(29), BigInt(GENERATOR), BigInt(5));
    testing::FailingSource failing;
    testing::ScopedSource scoped(failing);
    (void)record.Prover();
  };
  EXPECT_EXIT(run(), ExitedWithCode(2),
              PanicPattern("failed to draw the prover's exponent: test source: no entropy"));
}

// A record made by hand with a modulus below 3 is refused, not computed with (a negative one
// cannot be made at all).
TEST_F(Fatal, ProverRefusesAModulusBelowThree) {
  for (std::uint64_t p : {0, 1, 2}) {
    const OVRIN record(BigInt(p), BigInt(GENERATOR), BigInt(5));
    EXPECT_EXIT((void)record.Prover(), ExitedWithCode(2),
                PanicPattern("prover: the modulus p must be at least 3"))
        << p;
  }
}

TEST_F(Fatal, ExponentiationRefusesAZeroModulus) {
  for (const bool sec : {false, true}) {
    EXPECT_EXIT((void)(sec ? BigInt(7).PowModSec(BigInt(3), BigInt(0))
                           : BigInt(7).PowMod(BigInt(3), BigInt(0))),
                ExitedWithCode(2), PanicPattern("bigint: modulus must be positive"));
  }
}

}  // namespace
}  // namespace ovrin
