// The one verdict line, and VerifyAnyBoxes over records of both versions: each line's verdict is
// the one its own version's verifier gives, in the lines' order, across the batches that version
// 2's records are verified in. The lines are read back by nlohmann-json, a parser of their own.
#include "ovrin/boxproof/verdict.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ovrin/boxproof/batches.hpp"

namespace ovrin::boxproof {
namespace {

BoxStatus Refused(Reason reason, std::string message) {
  return std::unexpected(BoxError{reason, std::move(message)});
}

TEST(VerdictLine, KeysInOrderAndEveryMessageAsJson) {
  std::array<std::uint8_t, 32> key{};
  key[0] = 0xab;
  key[31] = 0x01;
  const std::vector<std::uint8_t> context = {0x00, 0xff, 'n'};
  const VerdictRecord record{.publicKey = key, .context = context, .box = {1, 2, -3, 4}};
  const std::string hexKey = "ab" + std::string(60, '0') + "01";
  const OpenedPosition opened{5, -6};
  const struct {
    const VerdictRecord* record;
    BoxStatus status;
    const OpenedPosition* opened;
    std::string expected;
  } cases[] = {
      {&record,
       {},
       nullptr,
       R"({"publicKey":")" + hexKey + R"(","context":"00ff6e","valid":true,"box":[1,2,-3,4]})"},
      {&record,
       {},
       &opened,
       R"({"publicKey":")" + hexKey +
           R"(","context":"00ff6e","valid":true,"box":[1,2,-3,4],"lat":5,"lon":-6})"},
      // The opened position is shown only for a verdict that holds.
      {&record, Refused(Reason::OpenNonce, "x"), &opened,
       R"({"publicKey":")" + hexKey +
           R"(","context":"00ff6e","valid":false,"reason":"OpenNonce"})"},
      {nullptr, Refused(Reason::Version, "later"), nullptr,
       R"({"publicKey":null,"context":null,"valid":false,"reason":"Version"})"},
      // A Format refusal says what and where; its message is escaped as JSON.
      {nullptr, Refused(Reason::Format, "bad \"proof\"\\\n\t\x01"), nullptr,
       R"({"publicKey":null,"context":null,"valid":false,"reason":"Format",)"
       R"("detail":"bad \"proof\"\\\n\t\u0001","line":7})"},
      // Bytes that are not UTF-8: one U+FFFD for each longest bad prefix, the rest kept.
      {nullptr,
       Refused(Reason::Format,
               "a\xff"
               "b\xe2\x82"
               "c\xc3\xa9\xf0\x9f\x98\x80\xed\xa0\x80\xe2"),
       nullptr,
       "{\"publicKey\":null,\"context\":null,\"valid\":false,\"reason\":\"Format\",\"detail\":"
       "\"a\xef\xbf\xbd"
       "b\xef\xbf\xbd"
       "c\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd"
       "\xef\xbf\xbd\xef\xbf\xbd\",\"line\":7}"},
  };
  for (const auto& c : cases) {
    const std::string line = VerdictLine(c.record, c.status, c.opened, 7);
    EXPECT_EQ(line, c.expected);
    // And the same text as an independent JSON writer makes of what it parses.
    const auto parsed = nlohmann::ordered_json::parse(line);
    EXPECT_EQ(parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), line);
  }
}

TEST(VerifyAnyBoxes, EachVersionsVerdictInTheLinesOrderAcrossBatches) {
  const Box box{48'810'000, 48'910'000, 2'220'000, 2'470'000};
  const Position position{48'858'400, 2'294'500};
  auto key = DrawKeyPair();
  ASSERT_TRUE(key.has_value());
  const std::vector<std::uint8_t> context = {'n'};
  auto second = v2::ProveBox(key->secretKey.Bytes(), position, box, context);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  auto first = ProveBox(key->secretKey.Bytes(), position, box, context);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const std::string good2 = second->record.Serialize();
  std::string bad2 = good2;
  bad2.replace(bad2.find(R"("latMin":48810000)"), 17, R"("latMin":48810001)");
  const std::string good1 = first->record.Serialize();
  const std::vector<std::uint8_t> nonce = {1, 2};
  auto opening = v2::Open(key->secretKey.Bytes(), second->record, second->witness, nonce);
  ASSERT_TRUE(opening.has_value());

  // More lines than one batch holds, the bad ones at its edges and in the next.
  std::vector<std::string> lines;
  std::vector<std::string> expected;
  const auto reasonOf = [](const std::string& line) {
    const auto verdict = nlohmann::json::parse(line);
    return verdict["valid"].get<bool>() ? std::string() : verdict["reason"].get<std::string>();
  };
  for (int i = 0; i < 150; ++i) {
    const bool bad = i == 0 || i == 63 || i == 64 || i == 149;
    const bool old = i % 7 == 3;
    lines.push_back(i == 100 ? "{}" : old ? good1 : bad ? bad2 : good2);
    expected.push_back(i == 100 ? "Format" : old ? "" : bad ? "Challenge" : "");
  }
  std::size_t taken = 0;
  std::vector<std::string> got;
  const NextAnyBoxLine next = [&]() -> Result<std::optional<AnyBoxLine>> {
    if (taken == lines.size()) return std::nullopt;
    const std::size_t i = taken++;
    return AnyBoxLine{
        .line = lines[i], .opening = nullptr, .openingV2 = i == 5 || i == 70 ? &*opening : nullptr};
  };
  for (const unsigned jobs : {1U, 3U}) {
    got.clear();
    taken = 0;
    const Status status = VerifyAnyBoxes(next, jobs, ContextPolicy::Expect(context), nonce,
                                         [&](const AnyVerdict& verdict) -> Status {
                                           got.push_back(verdict.Line(got.size() + 1));
                                           return {};
                                         });
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(got.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(reasonOf(got[i]), expected[i]) << got[i];
      // Each record's verdict is also its own version's verifier's.
      EXPECT_EQ(VerifyAnyBox(lines[i], ContextPolicy::Expect(context)).has_value(),
                expected[i].empty());
    }
    EXPECT_NE(got[5].find(R"("lat":48858400,"lon":2294500})"), std::string::npos) << got[5];
    EXPECT_NE(got[100].find(R"("line":101)"), std::string::npos) << got[100];
  }
  // Under another policy the records are refused as Context, as each verifier refuses them.
  taken = 0;
  got.clear();
  ASSERT_TRUE(VerifyAnyBoxes(next, 2, ContextPolicy::Expect({}), nonce,
                             [&](const AnyVerdict& verdict) -> Status {
                               got.push_back(verdict.Line(0));
                               return {};
                             })
                  .has_value());
  EXPECT_EQ(reasonOf(got[1]), "Context");
  EXPECT_EQ(reasonOf(got[3]), "Context");

  // An error of the lines comes after the verdicts of every line before it.
  std::size_t calls = 0;
  std::size_t handed = 0;
  const Status failed = VerifyAnyBoxes(
      [&]() -> Result<std::optional<AnyBoxLine>> {
        if (calls++ == 70) return Fail("bad input");
        return AnyBoxLine{.line = good2};
      },
      2, ContextPolicy::Any(), {},
      [&](const AnyVerdict&) -> Status {
        ++handed;
        return {};
      });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "bad input");
  EXPECT_EQ(handed, 70U);
}

}  // namespace
}  // namespace ovrin::boxproof
