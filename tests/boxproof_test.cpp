// Location box proofs: the known-answer vectors, the attack table, every single-bit change of a
// small record and its opening, records from the edges of the map, and the prover's refusals.
// References are the shared vectors and the tests' own prover (boxproof_reference.hpp).
#include "ovrin/boxproof/boxproof.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <valgrind/valgrind.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "boxproof_reference.hpp"
#include "test_support.hpp"
#include "test_text.hpp"

namespace ovrin::boxproof {
namespace {

using testing::Hex;
using testing::lbp::B32;
using testing::lbp::ChaChaDrbg;
using testing::lbp::Unhex;
using testing::lbp::Unhex32;

// One known answer: the prover's inputs, with the seed standing for all its randomness, and the
// outputs they must lead to. The blindings are also kept as raw bytes because the reference prover
// returns them in that form.
struct Kat {
  std::string name;
  B32 seed;
  B32 secretKey;
  Position position;
  std::vector<std::uint8_t> context;
  Box box;
  std::string record;   // the line, as another implementation writes it
  std::string opening;  // the line
  std::string recordSha512;
  B32 latBlinding;
  B32 lonBlinding;
};

// Reads one JSON object per line. A file that cannot be opened gives an empty vector, which the
// size check in the first test reports.
std::vector<Kat> LoadKats() {
  std::ifstream in(OVRIN_TEST_DATA_DIR "/location-proof-kat.jsonl");
  std::vector<Kat> kats;
  for (std::string line; std::getline(in, line);) {
    // ordered_json keeps the keys in the file's order, so dump() writes the line the format asks.
    const auto j = nlohmann::ordered_json::parse(line);
    const auto& r = j["record"];
    const auto& o = j["opening"];
    Kat k;
    k.name = j["kat"];
    k.seed = Unhex32(j["drbgSeed"].get<std::string>());
    k.secretKey = Unhex32(j["secretKey"].get<std::string>());
    k.position = {j["lat"].get<std::int64_t>(), j["lon"].get<std::int64_t>()};
    k.context = Unhex(j["context"].get<std::string>());
    // The box is not stored apart from the record, so the prover's input is taken from the bounds
    // of the expected output.
    k.box = {r["latMin"], r["latMax"], r["lonMin"], r["lonMax"]};
    k.record = r.dump();
    k.opening = o.dump();
    k.recordSha512 = j["recordSha512"];
    k.latBlinding = Unhex32(o["latBlinding"].get<std::string>());
    k.lonBlinding = Unhex32(o["lonBlinding"].get<std::string>());
    // Each vector carries the second generator, so a wrong H in the test helpers shows up here and
    // not as an unexplained mismatch later.
    EXPECT_EQ(j["generatorH"], Hex(testing::lbp::GeneratorH()));
    kats.push_back(std::move(k));
  }
  return kats;
}

// Loaded on the first call and kept for the whole run, so references to a vector, such as
// Kats()[0], stay valid.
const std::vector<Kat>& Kats() {
  static const std::vector<Kat> kats = LoadKats();
  return kats;
}

std::string Sha512Hex(std::string_view text) {
  std::array<std::uint8_t, 64> digest{};
  crypto_hash_sha512(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size());
  return Hex(digest);
}

TEST(BoxProofKat, TheFourVectorsAreRegeneratedByteForByte) {
  ASSERT_EQ(Kats().size(), 4u);
  for (const Kat& k : Kats()) {
    SCOPED_TRACE(k.name);
    // A new generator for each vector: the bytes match only if the prover makes the same draws in
    // the same order from the start of the stream.
    ChaChaDrbg drbg(k.seed);
    auto proved = ProveBox(k.secretKey, k.position, k.box, k.context, drbg);
    ASSERT_TRUE(proved.has_value()) << proved.error().ToError().message;
    const std::string line = proved->record.Serialize();
    EXPECT_EQ(line, k.record);
    EXPECT_EQ(Sha512Hex(line), k.recordSha512);
    EXPECT_EQ(proved->opening.Serialize(), k.opening);
    // Without a context argument the record's own context is not compared with anything; the next
    // line also demands that it is the expected one.
    EXPECT_TRUE(VerifyBox(k.record).has_value());
    EXPECT_TRUE(VerifyBox(k.record, k.context).has_value());
    auto record = Record::Parse(k.record);
    ASSERT_TRUE(record.has_value());
    // Parsing and writing back must not change a byte, or the hash of a stored record would no
    // longer match.
    EXPECT_EQ(record->Serialize(), k.record);
    auto opening = Opening::Parse(k.opening);
    ASSERT_TRUE(opening.has_value());
    EXPECT_EQ(opening->Serialize(), k.opening);
    EXPECT_TRUE(CheckOpening(*record, *opening).has_value());
  }
}

// The tests' own prover, independent of the library, reproduces the vectors too: it is a sound
// reference for the forgeries below.
TEST(BoxProofKat, TheReferenceProverAgrees) {
  for (const Kat& k : Kats()) {
    SCOPED_TRACE(k.name);
    ChaChaDrbg drbg(k.seed);
    using testing::lbp::Honest;
    auto out =
        testing::lbp::Prove(k.secretKey, k.box, k.context,
                            Honest(k.position.lat, k.box.latMin, k.box.latMax, kLatLimit),
                            Honest(k.position.lon, k.box.lonMin, k.box.lonMax, kLonLimit), drbg);
    // Equal records and equal blindings together mean that both provers took the same draws for
    // the same purpose.
    EXPECT_EQ(out.record.Serialize(), k.record);
    EXPECT_EQ(out.latBlinding, k.latBlinding);
    EXPECT_EQ(out.lonBlinding, k.lonBlinding);
  }
}

// A weakness of the format, shown: only the key's nonce is hedged with the secret key. The
// blindings come from the random source alone, so whoever can predict the source (here: knows
// the vector's seed) reads every bit of the position straight off the record, since
// A_i - rho_i*B is 0 or H. The key stays safe; the position does not. Hedging the blindings as
// the key nonce is would close this, in a later version (it changes every record's bytes).
TEST(BoxProofKat, APredictableSourceGivesThePositionAway) {
  const Kat& k = Kats()[0];
  ChaChaDrbg drbg(k.seed);
  const auto record = Record::Parse(k.record);
  ASSERT_TRUE(record.has_value());
  const B32 h = testing::lbp::GeneratorH();
  std::array<std::uint8_t, 64> draw{};
  // One scalar takes 64 bytes of the stream, reduced modulo the group order. Each call moves the
  // stream on, so the calls below must follow the prover's order.
  const auto next = [&] {
    EXPECT_TRUE(drbg.Fill(draw).has_value());
    return testing::lbp::Reduce(draw);
  };
  // Braced initialisers are evaluated left to right, so the first draw is the latitude's blinding
  // and the second the longitude's.
  const B32 r[2] = {next(), next()};
  const int bits[2] = {record->box.LatBits(), record->box.LonBits()};
  const std::int64_t widths[2] = {record->box.latMax - record->box.latMin,
                                  record->box.lonMax - record->box.lonMin};
  std::vector<B32> rho[2];
  // All the latitude's bit blindings are drawn before the longitude's, and one fewer than there
  // are bits, since the last is computed and not drawn.
  for (int d = 0; d < 2; ++d) {
    for (int i = 0; i + 1 < bits[d]; ++i) rho[d].push_back(next());
  }
  std::int64_t offsets[2] = {0, 0};
  // The bit entries start after the first 64 bytes of the proof and take 128 bytes each, with A_i
  // in the first 32. The offset runs on from latitude to longitude and must not be reset between
  // them.
  std::size_t at = 64;
  // Bits below the top weigh 1, 2, 4 and so on; the top one weighs what is left, so that all the
  // weights add up to the width. For a width of 200'000 there are 18 bits: the lower 17 add up to
  // 131'071 and the top weighs 68'929. No choice of bits can therefore exceed the width.
  for (int d = 0; d < 2; ++d) {
    // The top bit's blinding follows from r and the others.
    const std::int64_t top = widths[d] - (std::int64_t{1} << (bits[d] - 1)) + 1;
    // The dimension's blinding is the weighted sum of its bit blindings. Taking the lower terms
    // from r and dividing by the top weight modulo the order leaves the last one. The weight is at
    // least 1, so the inverse exists; with a single bit the sum stays 0 and the weight is 1.
    B32 sum = testing::lbp::Sc(0);
    for (int i = 0; i + 1 < bits[d]; ++i) {
      sum = testing::lbp::SAdd(sum, testing::lbp::SMul(testing::lbp::Sc(std::int64_t{1} << i),
                                                       rho[d][static_cast<std::size_t>(i)]));
    }
    rho[d].push_back(testing::lbp::SMul(testing::lbp::SSub(r[d], sum),
                                        testing::lbp::SInv(testing::lbp::Sc(top))));
    for (int i = 0; i < bits[d]; ++i, at += 128) {
      B32 a{};
      std::copy_n(record->proof.begin() + static_cast<std::ptrdiff_t>(at), 32, a.begin());
      const B32 rest =
          testing::lbp::PSub(a, testing::lbp::PBase(rho[d][static_cast<std::size_t>(i)]));
      // A third value would mean that the draws were assigned in the wrong order or that the
      // offset into the proof is off, and the sum below would then mean nothing.
      ASSERT_TRUE(rest == B32{} || rest == h);
      // A bit that is set adds its weight: 2^i for the lower ones, the remainder for the last.
      if (rest == h) offsets[d] += i == bits[d] - 1 ? top : std::int64_t{1} << i;
    }
  }
  // The bits encode the distance from the box's lower edge, so the minimum is added back to get
  // the coordinate.
  EXPECT_EQ(record->box.latMin + offsets[0], k.position.lat);
  EXPECT_EQ(record->box.lonMin + offsets[1], k.position.lon);
}

// Fixes the generator and the reduction on their own, so that a failing vector can be traced
// either to the random stream or to the prover.
TEST(BoxProofKat, CheckValueOfTheDrbg) {
  B32 seed{};
  for (std::size_t i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(0x2a + i);
  ChaChaDrbg drbg(seed);
  std::array<std::uint8_t, 64> draw{};
  ASSERT_TRUE(drbg.Fill(draw).has_value());
  const std::string hex = Hex(draw);
  EXPECT_EQ(hex.substr(0, 8), "c6b32a96");
  // 64 bytes are 128 hex digits, so this is the last four bytes of the draw.
  EXPECT_EQ(hex.substr(120), "a20faebb");
  EXPECT_EQ(Hex(testing::lbp::Reduce(draw)),
            "102a5e58fe799aae2e29057efa0814a910f8026e2eb75c68d73a262cfc4bba09");
  // Ties the check to the vectors: the first vector's latitude blinding is this very draw,
  // reduced.
  EXPECT_EQ(Kats()[0].latBlinding, testing::lbp::Reduce(draw));
}

// Byte 7 keeps the key nonzero even for seed 0, and with the upper 24 bytes zero it is far below
// the group order, so any seed gives a valid key and different seeds give different ones.
B32 Key(std::uint8_t seed) {
  B32 k{};
  k[0] = seed;
  k[7] = 0x33;
  return k;
}

// A view without a copy: the characters must outlive the span, which string literals do.
std::span<const std::uint8_t> Text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Positions on the corners and edges of boxes, at the poles and at both ends of the longitudes:
// proved, verified and opened.
TEST(BoxProof, PositionsOnTheEdgesOfTheMapAreProvedAndOpened) {
  constexpr std::int64_t kLat = kLatLimit, kLon = kLonLimit;
  struct Case {
    const char* name;
    Box box;
    Position at;
  };
  const Box city{37'700'000, 37'900'000, -122'600'000, -122'300'000};
  // The last row needs the top bits. A width of 1025 takes 11 bits, the lower ten reach only 1023,
  // and the top weighs 2, so 1024 is 1022 + 2; in the same way 4096 is 4094 + 2. The box one
  // micro-degree wide has a single bit on each axis.
  const std::vector<Case> cases = {
      {"south-west corner", city, {city.latMin, city.lonMin}},
      {"south-east corner", city, {city.latMin, city.lonMax}},
      {"north-west corner", city, {city.latMax, city.lonMin}},
      {"north-east corner", city, {city.latMax, city.lonMax}},
      {"north edge", city, {city.latMax, -122'450'000}},
      {"west edge", city, {37'800'000, city.lonMin}},
      {"north pole", {kLat - 1'000'000, kLat, -kLon, kLon}, {kLat, 0}},
      {"south pole", {-kLat, -kLat + 1, 0, 1}, {-kLat, 1}},
      {"longitude 180", {0, 1'000, kLon - 3, kLon}, {500, kLon}},
      {"longitude -180", {0, 1'000, -kLon, -kLon + 2}, {500, -kLon}},
      {"the whole Earth, at a corner", {-kLat, kLat, -kLon, kLon}, {kLat, -kLon}},
      {"a box one micro-degree wide", {-1, 0, 0, 1}, {-1, 1}},
      {"widths just past a power of two", {0, 1025, 0, 4097}, {1024, 4096}},
  };
  std::uint8_t seed = 10;
  for (const Case& c : cases) {
    // The source takes the seed before Key(seed++) moves it on, so each case has its own key and
    // its own stream.
    testing::StreamSource source(seed);
    const auto proved = ProveBox(Key(seed++), c.at, c.box, Text("edge"), source);
    ASSERT_TRUE(proved.has_value()) << c.name << ": " << proved.error().ToError().message;
    EXPECT_EQ(proved->record.proof.size(), c.box.ProofSize()) << c.name;
    EXPECT_TRUE(VerifyBox(proved->record.Serialize(), Text("edge")).has_value()) << c.name;
    EXPECT_TRUE(CheckOpening(proved->record, proved->opening).has_value()) << c.name;
    EXPECT_EQ(proved->opening.lat, c.at.lat);
    EXPECT_EQ(proved->opening.lon, c.at.lon);
  }
}

TEST(BoxProof, ABoundingBoxIsReadWestSouthEastNorthAndHoldsItsEdges) {
  // Paris as GeoJSON gives it: west 2.22, south 48.81, east 2.47, north 48.91.
  const Box box = Box::FromBbox(2220000, 48810000, 2470000, 48910000);
  // The input is longitude first and Box is latitude first; the designated initialisers make a
  // swapped pair visible.
  EXPECT_EQ(box,
            (Box{.latMin = 48810000, .latMax = 48910000, .lonMin = 2220000, .lonMax = 2470000}));
  // The bounds are inclusive: 48810000 is inside and 48809999, one micro-degree further south, is
  // not.
  const struct {
    std::int64_t lat, lon;
    bool inside;
  } cases[] = {
      {48858400, 2294500, true},  {48810000, 2220000, true},  {48910000, 2470000, true},
      {48809999, 2294500, false}, {48910001, 2294500, false}, {48858400, 2219999, false},
      {48858400, 2470001, false}, {2294500, 48858400, false},  // the axes swapped
  };
  for (const auto& c : cases)
    EXPECT_EQ(box.Contains(c.lat, c.lon), c.inside) << c.lat << " " << c.lon;
}

// The count is the smallest n with 2^n above the width: a width of 3 takes 2 bits, 4 takes 3, and
// 200'000 takes 18. With 18 and 19 bits the proof is 64 + 128·37 = 4800 bytes.
TEST(BoxProof, BitCountsAndProofSizesFollowTheWidths) {
  struct Case {
    Box box;
    int latBits, lonBits;
  };
  for (const Case& c :
       std::vector<Case>{{{0, 1, 0, 1}, 1, 1},
                         {{0, 2, 0, 3}, 2, 2},
                         {{0, 4, -8, 7}, 3, 4},
                         {{37'700'000, 37'900'000, -122'600'000, -122'300'000}, 18, 19},
                         {{-kLatLimit, kLatLimit, -kLonLimit, kLonLimit}, 28, 29}}) {
    EXPECT_EQ(c.box.LatBits(), c.latBits);
    EXPECT_EQ(c.box.LonBits(), c.lonBits);
    EXPECT_EQ(c.box.ProofSize(), 64u + 128u * static_cast<std::size_t>(c.latBits + c.lonBits));
  }
}

// The prover refuses every false or malformed statement, for its reason, and draws nothing.
TEST(BoxProof, TheProverRefusesFalseStatements) {
  const Box box{10, 20, 30, 40};
  const B32 sk = Key(1);
  B32 order = Unhex32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  B32 aboveOrder = order;
  // The lowest byte is 0xed, so adding 1 does not carry into the next one.
  aboveOrder[0] += 1;
  B32 bit255 = sk;
  bit255[31] |= 0x80;
  B32 otherPk{};
  (void)!crypto_scalarmult_ed25519_base_noclamp(otherPk.data(), Key(2).data());
  B32 ownPk{};
  (void)!crypto_scalarmult_ed25519_base_noclamp(ownPk.data(), sk.data());
  // One byte over the limit and exactly at it. The cases hold spans into these vectors, so both
  // must outlive the table.
  const std::vector<std::uint8_t> longContext(kMaxContext + 1, 'x');
  const std::vector<std::uint8_t> fullContext(kMaxContext, 'x');
  // The key is a vector and not a B32 so that a 31-byte key can be written. A null publicKey means
  // that none is passed, and the reason "proved" stands for success.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> key;
    Position at;
    Box box;
    std::span<const std::uint8_t> context;
    const B32* publicKey;
    const char* reason;
  };
  const auto bytes = [](const B32& k) { return std::vector<std::uint8_t>(k.begin(), k.end()); };
  // Some rows break more than one rule and so fix the order of the checks: a latitude above 90 is
  // also outside the box but must give ProveCoord, and the position of the "min = max" row is
  // outside its box but must give ProveRegion.
  const std::vector<Case> cases = {
      {"latitude above 90", bytes(sk), {kLatLimit + 1, 35}, box, {}, nullptr, "ProveCoord"},
      {"longitude below -180", bytes(sk), {15, -kLonLimit - 1}, box, {}, nullptr, "ProveCoord"},
      {"huge latitude", bytes(sk), {INT64_MAX, 35}, box, {}, nullptr, "ProveCoord"},
      {"min = max", bytes(sk), {15, 35}, {10, 10, 30, 40}, {}, nullptr, "ProveRegion"},
      {"across the antimeridian",
       bytes(sk),
       {15, 35},
       {10, 20, 179'000'000, -179'000'000},
       {},
       nullptr,
       "ProveRegion"},
      {"box past the pole",
       bytes(sk),
       {15, 35},
       {10, kLatLimit + 1, 30, 40},
       {},
       nullptr,
       "ProveRegion"},
      {"context of 1025 bytes", bytes(sk), {15, 35}, box, longContext, nullptr, "ProveContext"},
      {"zero key", bytes(B32{}), {15, 35}, box, {}, nullptr, "ProveKey"},
      {"key = l", bytes(order), {15, 35}, box, {}, nullptr, "ProveKey"},
      {"key = l + 1", bytes(aboveOrder), {15, 35}, box, {}, nullptr, "ProveKey"},
      {"key with bit 255", bytes(bit255), {15, 35}, box, {}, nullptr, "ProveKey"},
      {"key of 31 bytes", std::vector<std::uint8_t>(31, 1), {15, 35}, box, {}, nullptr, "ProveKey"},
      {"another holder's public key", bytes(sk), {15, 35}, box, {}, &otherPk, "ProveKey"},
      {"latMin - 1", bytes(sk), {9, 35}, box, {}, nullptr, "ProveOutside"},
      {"latMax + 1", bytes(sk), {21, 35}, box, {}, nullptr, "ProveOutside"},
      {"lonMin - 1", bytes(sk), {15, 29}, box, {}, nullptr, "ProveOutside"},
      {"lonMax + 1", bytes(sk), {15, 41}, box, {}, nullptr, "ProveOutside"},
      {"far outside", bytes(sk), {-kLatLimit, kLonLimit}, box, {}, nullptr, "ProveOutside"},
      // What holds is proved: the edges themselves, the longest context, the key's own PK.
      {"latMin", bytes(sk), {10, 35}, box, {}, nullptr, "proved"},
      {"lonMax", bytes(sk), {15, 40}, box, fullContext, &ownPk, "proved"},
  };
  for (const Case& c : cases) {
    // A new source for each case, so Consumed() counts that case's draws alone.
    testing::StreamSource source(1);
    ProveOptions options;
    options.publicKey = c.publicKey;
    const auto proved = ProveBox(c.key, c.at, c.box, c.context, source, options);
    EXPECT_EQ(proved ? "proved" : std::string(proved.error().Name()), c.reason) << c.name;
    if (proved) {
      EXPECT_TRUE(VerifyBox(proved->record).has_value()) << c.name;
    } else {
      EXPECT_EQ(source.Consumed(), 0u) << c.name;
    }
  }
}

TEST(BoxProof, AFailingRandomSourceIsReported) {
  // At once, and after some draws (a source that runs dry in the middle of the bit nonces).
  for (std::uint64_t limit : {0, 64 * 3, 64 * 20}) {
    testing::StreamSource source(1, limit);
    const auto proved = ProveBox(Key(1), {15, 35}, {10, 20, 30, 40}, {}, source);
    ASSERT_FALSE(proved.has_value());
    EXPECT_EQ(proved.error().Name(), "Random");
    // The source's own message must reach the caller inside the error, not just the reason's name.
    EXPECT_NE(proved.error().ToError().message.find("past its limit"), std::string::npos);
  }
}

// The blindings of an earlier record give the same commitments (so the records are linkable),
// and a record that verifies; fresh ones differ every time.
TEST(BoxProof, BlindingsCanBeReused) {
  const Box box{10, 20, 30, 40};
  // Three different streams, so equal commitments below can come only from the blindings passed in
  // and not from repeated draws.
  testing::StreamSource s1(1), s2(2), s3(3);
  const auto first = ProveBox(Key(1), {15, 35}, box, {}, s1);
  ASSERT_TRUE(first.has_value());
  const auto blindings = first->opening.GetBlindings();
  ASSERT_TRUE(blindings.has_value());
  ProveOptions options;
  // The options hold a pointer, so blindings must stay alive until ProveBox has returned.
  options.blindings = &*blindings;
  // The box and the context change while the position stays. The commitments still match, so they
  // depend on the position itself and not on its distance from the box's edge; that is why the
  // first opening fits this record too.
  const auto again = ProveBox(Key(1), {15, 35}, {0, 30, 25, 45}, Text("later"), s2, options);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->record.latCommitment, first->record.latCommitment);
  EXPECT_EQ(again->record.lonCommitment, first->record.lonCommitment);
  EXPECT_TRUE(VerifyBox(again->record).has_value());
  EXPECT_TRUE(CheckOpening(again->record, first->opening).has_value());
  const auto fresh = ProveBox(Key(1), {15, 35}, box, {}, s3);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(fresh->record.latCommitment, first->record.latCommitment);
}

// Good, altered and malformed lines alternate, so a result stored at the wrong index would show as
// the wrong reason.
TEST(BoxProof, VerifyBoxesKeepsTheOrderOnAnyNumberOfThreads) {
  const Box box{10, 20, 30, 40};
  std::vector<std::string> lines;
  for (std::uint8_t i = 0; i < 12; ++i) {
    testing::StreamSource source(i);
    auto proved = ProveBox(Key(i + 1), {15, 35}, box, {}, source);
    ASSERT_TRUE(proved.has_value());
    lines.push_back(proved->record.Serialize());
    // The line ends with a quote and a brace, so size - 3 is the last hex digit. The result still
    // parses and fails only in the proof, while the added space below already fails as a format
    // error. The streams are seeded, so the same digit is hit on every run.
    if (i % 3 == 1) lines.back()[lines.back().size() - 3] ^= 1;  // a hex digit of z1 changed
    if (i % 3 == 2) lines.back() += " ";
  }
  // The views point into lines, which must not change from here on.
  const std::vector<std::string_view> views(lines.begin(), lines.end());
  // The results must be the same for a job count of 0 and for 16, which is more than the 12 lines.
  for (unsigned jobs : {0u, 1u, 3u, 16u}) {
    const auto results = VerifyBoxes(views, jobs);
    ASSERT_EQ(results.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const char* expected = i % 3 == 0 ? "ok" : i % 3 == 1 ? "Challenge" : "Format";
      EXPECT_EQ(results[i] ? "ok" : std::string(results[i].error().Name()), expected) << i;
    }
  }
  EXPECT_TRUE(VerifyBoxes({}, 4).empty());
}

// The names are part of the error text, which ToError builds as the name, a colon and the detail.
// The secret line tests match on beginnings such as "opening: Format: ", so renaming a reason
// breaks them as well.
TEST(BoxProof, ReasonsHaveTheFormatsNames) {
  EXPECT_EQ(Name(Reason::Format), "Format");
  EXPECT_EQ(Name(Reason::OpenMismatch), "OpenMismatch");
  EXPECT_EQ(Name(Reason::ProveOutside), "ProveOutside");
  EXPECT_EQ((BoxError{Reason::Sum, "latitude"}.ToError().message), "Sum: latitude");
}

}  // namespace
}  // namespace ovrin::boxproof
