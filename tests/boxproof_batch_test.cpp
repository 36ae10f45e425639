// Many box proofs at once: ProveBoxes and the streaming VerifyBoxes, on the library's ordered
// runner (whose own rules batch_test.cpp holds it to). Keys are checked with libsodium directly,
// openings by the verifier's CheckOpening, and every record by VerifyBox.
#include <gtest/gtest.h>
#include <sodium.h>
#include <valgrind/valgrind.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ovrin/boxproof/boxproof.hpp"
#include "test_support.hpp"
#include "test_text.hpp"

namespace ovrin::boxproof {
namespace {

const Box kBox{-1'000, 1'000, -2'000, 2'000};

// Distinct positions in kBox.
Position At(std::size_t i) {
  const auto n = static_cast<std::int64_t>(i);
  return {-1'000 + 83 * n, 2'000 - 131 * n};  // n below 24
}

// Records proved under Valgrind take seconds each: fewer there.
std::size_t Count(std::size_t natively) { return RUNNING_ON_VALGRIND != 0 ? 3 : natively; }

// Yields At(0) ... At(n-1), a position outside the box at `outside`, or an error at `failAt`.
struct Positions {
  std::size_t n;
  std::optional<std::size_t> outside{}, failAt{};
  std::size_t calls = 0;  // one call at a time
  Result<std::optional<Position>> operator()() {
    const std::size_t i = calls++;
    if (i == failAt) return Fail("bad line " + std::to_string(i));
    if (i == outside) return Position{kBox.latMax + 1, 0};
    if (i >= n) return std::nullopt;
    return At(i);
  }
};

// s·B for the scalar's bytes, by libsodium.
std::array<std::uint8_t, 32> PublicKeyOf(const ed25519::Scalar& secret) {
  std::array<std::uint8_t, 32> point{};
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(point.data(), secret.Bytes().data()), 0);
  return point;
}

TEST(ProveBoxes, OneRecordAPositionInTheirOrderEachForAFreshKey) {
  const std::size_t n = Count(24);
  for (const unsigned jobs : {1U, 3U, 8U}) {
    SCOPED_TRACE(jobs);
    Positions positions{.n = n};
    std::vector<ProvedBox> proved;
    const auto made = ProveBoxes(std::ref(positions), kBox, testing::Bytes("ctx"), jobs,
                                 [&](const ProvedBox& one) -> Status {
                                   proved.push_back(one);
                                   return {};
                                 });
    ASSERT_TRUE(made.has_value()) << made.error().message;
    ASSERT_EQ(proved.size(), n);
    std::set<std::array<std::uint8_t, 32>> keys;
    for (std::size_t i = 0; i < n; ++i) {
      const ProvedBox& one = proved[i];
      EXPECT_EQ(one.opening.lat, At(i).lat) << i;
      EXPECT_EQ(one.opening.lon, At(i).lon) << i;
      EXPECT_EQ(one.record.publicKey, one.key.publicKey) << i;
      EXPECT_EQ(PublicKeyOf(one.key.secretKey), one.key.publicKey) << i;
      EXPECT_EQ(one.record.box, kBox);
      EXPECT_TRUE(VerifyBox(one.record, testing::Bytes("ctx")).has_value()) << i;
      EXPECT_TRUE(CheckOpening(one.record, one.opening).has_value()) << i;
      keys.insert(one.key.publicKey);
    }
    EXPECT_EQ(keys.size(), n) << "a fresh key for every record";
  }
}

TEST(ProveBoxes, AGivenKeyProvesEveryRecord) {
  const auto key = DrawKeyPair();
  ASSERT_TRUE(key.has_value()) << key.error().message;
  EXPECT_EQ(PublicKeyOf(key->secretKey), key->publicKey);
  Positions positions{.n = Count(6)};
  std::size_t seen = 0;
  const auto made = ProveBoxes(
      std::ref(positions), kBox, {}, 2,
      [&](const ProvedBox& one) -> Status {
        EXPECT_EQ(one.record.publicKey, key->publicKey);
        EXPECT_EQ(one.key.secretKey, key->secretKey);
        EXPECT_TRUE(CheckOpening(one.record, one.opening).has_value());
        ++seen;
        return {};
      },
      &*key);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_EQ(seen, Count(6));
}

// The first failure ends the batch, after every record before it.
TEST(ProveBoxes, TheFirstFailureComesAfterEveryRecordBeforeIt) {
  testing::FailingSource failing;
  const struct {
    const char* name;
    Positions positions;
    std::optional<std::size_t> sinkFailsAt;
    bool noSource;
    std::size_t records;  // that reach the sink and are kept
    std::string message;
  } cases[] = {
      {"outside the box", {.n = 6, .outside = 2}, {}, false, 2, "ProveOutside: "},
      {"next fails", {.n = 6, .failAt = 3}, {}, false, 3, "bad line 3"},
      {"sink fails", {.n = 6}, 1, false, 1, "sink full"},
      {"no random source",
       {.n = 6},
       {},
       true,
       0,
       "Random: cannot draw a key: test source: no entropy"},
  };
  for (const unsigned jobs : {1U, 4U}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(jobs));
      Positions positions = c.positions;
      std::size_t kept = 0;
      std::optional<testing::ScopedSource> source;
      if (c.noSource) source.emplace(failing);
      const auto made =
          ProveBoxes(std::ref(positions), kBox, {}, jobs, [&](const ProvedBox&) -> Status {
            if (kept == c.sinkFailsAt) return Fail("sink full");
            ++kept;
            return {};
          });
      ASSERT_FALSE(made.has_value());
      EXPECT_TRUE(made.error().message.starts_with(c.message)) << made.error().message;
      EXPECT_EQ(kept, c.records);
    }
  }
}

TEST(VerifyBoxes, VerdictsWithTheirOpeningsInTheLinesOrder) {
  Positions positions{.n = 3};
  std::vector<ProvedBox> proved;
  ASSERT_TRUE(ProveBoxes(std::ref(positions), kBox, testing::Bytes("ctx"), 1,
                         [&](const ProvedBox& one) -> Status {
                           proved.push_back(one);
                           return {};
                         }));
  // The low byte of the proof's challenge e, which leaves it below the group order.
  std::string tampered = proved[2].record.Serialize();
  char& digit = tampered[tampered.find(R"("proof":")") + 9];
  digit = digit == '0' ? '1' : '0';
  const struct {
    std::string line;
    const Opening* opening;
    const char* reason;  // "" for valid
  } lines[] = {
      {proved[0].record.Serialize(), &proved[0].opening, ""},
      {proved[1].record.Serialize(), nullptr, ""},
      {proved[1].record.Serialize(), &proved[0].opening, "OpenMismatch"},
      {tampered, &proved[2].opening, "Challenge"},
      {"not a record", nullptr, "Format"},
      {proved[2].record.Serialize(), &proved[2].opening, ""},
  };
  for (const unsigned jobs : {1U, 4U}) {
    for (const bool context : {false, true}) {
      SCOPED_TRACE(std::to_string(jobs) + (context ? " jobs, another context" : " jobs"));
      std::size_t taken = 0;
      const NextBoxLine next = [&]() -> Result<std::optional<BoxLine>> {
        if (taken == std::size(lines)) return Fail("no more");
        const auto& l = lines[taken++];
        return BoxLine{.line = l.line, .opening = l.opening};
      };
      std::size_t seen = 0;
      const auto verified = VerifyBoxes(
          next, jobs,
          context ? std::optional(testing::Bytes("other"))
                  : std::optional<std::vector<std::uint8_t>>(),
          [&](const BoxVerdict& verdict) -> Status {
            const auto& l = lines[seen++];
            std::string reason = l.reason;
            // Another context is refused before the opening is looked at.
            if (context && reason != "Format") reason = "Context";
            EXPECT_EQ(verdict.status ? "" : std::string(verdict.status.error().Name()), reason)
                << seen;
            EXPECT_EQ(verdict.record.has_value(), std::string(l.reason) != "Format");
            if (verdict.record) {
              EXPECT_EQ(verdict.record->Serialize(), l.line);
            }
            EXPECT_EQ(verdict.opening, l.opening);
            return {};
          });
      // The error of the source comes after the verdict of every line before it.
      ASSERT_FALSE(verified.has_value());
      EXPECT_EQ(verified.error().message, "no more");
      EXPECT_EQ(seen, std::size(lines));
    }
  }
}

}  // namespace
}  // namespace ovrin::boxproof
