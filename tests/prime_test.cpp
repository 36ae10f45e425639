// The prime draw's candidate test against decisions made by GMP when the table was made
// (tools/gen_prime_table.py): composites built to pass as much of a primality test as they can,
// strong pseudoprimes to base 2, strong Lucas pseudoprimes, Carmichael numbers and products of
// two primes, at each size the draw's engines serve, and known primes beside them.
#include "platform/prime_test.hpp"

#include <gtest/gtest.h>
#include <valgrind/valgrind.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ovrin/platform/bigint.hpp"

namespace ovrin {
namespace {

using bigrand::detail::CandidateTest;
using bigrand::detail::Engine;

constexpr std::array<unsigned, 6> kBases = {2, 3, 5, 7, 11, 13};

struct Entry {
  std::string kind;
  std::uint64_t bits = 0;
  bool prime = false;
  std::string strong;  // GMP's strong-test verdict to each of kBases, '1' or '0'
  BigInt n;
};

std::vector<Entry> ReadTable() {
  std::ifstream in(OVRIN_TEST_DATA_DIR "/prime_table.txt");
  std::vector<Entry> entries;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Entry e;
    int prime = -1;
    std::string hex;
    fields >> e.kind >> e.bits >> prime >> e.strong >> hex;
    auto n = BigInt::FromHex(hex);
    if (!fields || !n || n->BitLength() != e.bits || e.strong.size() != kBases.size()) {
      ADD_FAILURE() << "bad table line: " << line;
      continue;
    }
    e.prime = prime == 1;
    e.n = std::move(*n);
    entries.push_back(std::move(e));
  }
  return entries;
}

// Under Valgrind the sizes up to 1024 bits, which take every engine already.
bool Skipped(const Entry& e) { return RUNNING_ON_VALGRIND && e.bits > 1024; }

TEST(CandidateTest, DecidesAsGmpDidOnHardCompositesAndKnownPrimes) {
  const std::vector<Entry> table = ReadTable();
  std::map<std::uint64_t, std::set<std::string>> kinds;
  for (const Entry& e : table) {
    kinds[e.bits].insert(e.kind);
    if (Skipped(e)) continue;
    CandidateTest test(e.bits);
    EXPECT_EQ(test.IsPrime(e.n.get()), e.prime) << e.kind << ", " << e.bits << " bits";
    // The strength-20 test alone, the rule the draw keeps to, decides the same.
    EXPECT_EQ(e.n.IsProbablePrime20(), e.prime) << e.kind << ", " << e.bits << " bits";
  }
  const std::set<std::string> built = {"carmichael", "lucas", "prime", "semiprime", "sprp2"};
  for (const std::uint64_t bits : {256, 512, 1024, 2048, 3072}) {
    EXPECT_TRUE(std::includes(kinds[bits].begin(), kinds[bits].end(), built.begin(), built.end()))
        << bits << " bits";
  }
}

// Each engine's strong test gives GMP's verdict, liars included: the table's pseudoprimes pass
// to some of the bases and fail to others.
TEST(CandidateTest, StrongTestsGiveGmpsVerdictOnEveryEngine) {
  int liars = 0;
  for (const Entry& e : ReadTable()) {
    if (Skipped(e)) continue;
    CandidateTest test(e.bits);
    for (std::size_t i = 0; i < kBases.size(); ++i) {
      const BigInt base(kBases[i]);
      const bool expected = e.strong[i] == '1';
      liars += expected && !e.prime ? 1 : 0;
      for (const Engine engine : {Engine::kGmp, Engine::kOpenSsl, Engine::kOpenSslFixedWindow}) {
        EXPECT_EQ(test.IsStrongProbablePrime(e.n.get(), base.get(), engine), expected)
            << e.kind << ", " << e.bits << " bits, base " << kBases[i] << ", engine "
            << static_cast<int>(engine);
      }
    }
  }
  EXPECT_GT(liars, 10);
}

}  // namespace
}  // namespace ovrin
