// The attacks a location box proof must withstand, each as a case with the reason the verifier
// gives: forged and replayed records, swapped boxes and contexts, the forgeries of a dishonest
// prover (built by the tests' reference prover), the libsodium pitfalls (bit 255 of encodings,
// scalars from l up, identity and small-order points), malformed lines, and every single-bit
// change of a small record and of its opening.
#include <gtest/gtest.h>
#include <sodium.h>
#include <valgrind/valgrind.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "boxproof_reference.hpp"
#include "ovrin/boxproof/boxproof.hpp"
#include "test_support.hpp"
#include "test_text.hpp"

namespace ovrin::boxproof {
namespace {

namespace lbp = testing::lbp;
using lbp::B32;

constexpr const char* kAccepted = "accepted";

std::string Verdict(const BoxStatus& status) {
  return status ? kAccepted : std::string(status.error().Name());
}

std::span<const std::uint8_t> Text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

B32 Key(std::uint8_t seed) {
  B32 k{};
  k[0] = seed;
  k[1] = 0x5a;
  return k;
}

// The holder's record of the city box, and a second holder's record of the same box.
struct Fixture {
  Box box{37'700'000, 37'900'000, -122'600'000, -122'300'000};
  Position at{37'819'900, -122'478'300};
  std::vector<std::uint8_t> context = {'c', 't', 'x'};
  Record record;
  Opening opening;
  Record other;  // Mallory's

  Fixture() {
    testing::StreamSource s1(1), s2(2);
    auto a = ProveBox(Key(1), at, box, context, s1);
    auto b = ProveBox(Key(2), at, box, context, s2);
    if (!a || !b) std::abort();
    record = a->record;
    opening = a->opening;
    other = b->record;
  }
};

const Fixture& City() {
  static const Fixture f;
  return f;
}

// Bytes of the proof: e, z, then per bit A, e0, z0, z1.
std::size_t BitField(std::size_t bit, std::size_t field) { return 64 + 128 * bit + 32 * field; }

void AddOrder(std::uint8_t* s) {  // s += l, little-endian; l < 2^253 so nothing carries out
  static constexpr std::uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                          0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                          0,    0,    0,    0,    0,    0,    0,    0,
                                          0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    carry += s[i] + kL[i];
    s[i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
}

B32 PointTimes(std::int64_t k, const B32& p) { return lbp::PMul(lbp::Sc(k), p); }

struct RecordCase {
  const char* name;
  std::function<void(Record&)> change;
  const char* reason;
};

TEST(BoxProofAttack, ChangedRecordsAreRefusedForTheirReason) {
  const Fixture& f = City();
  const B32 h = lbp::GeneratorH();
  const auto setProofBytes = [](Record& r, std::size_t at, const std::vector<std::uint8_t>& v) {
    std::copy(v.begin(), v.end(), r.proof.begin() + static_cast<std::ptrdiff_t>(at));
  };
  const std::vector<RecordCase> cases = {
      {"untouched", [](Record&) {}, kAccepted},
      // Forgery and replay.
      {"Mallory's record relabelled with the victim's key",
       [&](Record& r) {
         const Record victim = r;
         r = f.other;
         r.publicKey = victim.publicKey;
       },
       "Challenge"},
      {"z changed", [](Record& r) { r.proof[32] ^= 1; }, "Challenge"},
      {"replayed under another key", [&](Record& r) { r.publicKey = f.other.publicKey; },
       "Challenge"},
      {"replayed under -PK (sign bit flipped)", [](Record& r) { r.publicKey[31] ^= 0x80; },
       "Challenge"},
      // The box changed after proving.
      {"latMin - 1", [](Record& r) { --r.box.latMin; }, "Sum"},
      {"latMin + 1", [](Record& r) { ++r.box.latMin; }, "Sum"},
      {"latMax + 1", [](Record& r) { ++r.box.latMax; }, "Sum"},
      {"lonMin - 1", [](Record& r) { --r.box.lonMin; }, "Sum"},
      {"lonMax - 1", [](Record& r) { --r.box.lonMax; }, "Sum"},
      {"the whole Earth",
       [](Record& r) {
         r.box = {-kLatLimit, kLatLimit, -kLonLimit, kLonLimit};
       },
       "Length"},
      {"same widths elsewhere",
       [](Record& r) {
         r.box.latMin += 1000;
         r.box.latMax += 1000;
       },
       "Sum"},
      // The sums still hold when box and commitment move together; only the transcript sees it.
      {"box and commitment shifted together by 1000*H",
       [&](Record& r) {
         r.box.latMin += 1000;
         r.box.latMax += 1000;
         r.latCommitment = lbp::PAdd(r.latCommitment, PointTimes(1000, h));
       },
       "Challenge"},
      {"context swapped",
       [](Record& r) {
         r.context = {'x', 't', 'c'};
       },
       "Challenge"},
      {"context over 1024 bytes", [](Record& r) { r.context.assign(1025, 0); }, "Context"},
      {"commitments swapped", [](Record& r) { std::swap(r.latCommitment, r.lonCommitment); },
       "Sum"},
      {"bit proofs reordered",
       [](Record& r) {
         std::swap_ranges(r.proof.begin() + 64, r.proof.begin() + 192, r.proof.begin() + 192);
       },
       "Sum"},
      // Identity and non-canonical encodings.
      {"identity bit commitment", [](Record& r) { std::fill_n(r.proof.begin() + 64, 32, 0); },
       "Point"},
      {"identity commitment", [](Record& r) { r.latCommitment = {}; }, "Point"},
      {"bit commitment with s = p",
       [&](Record& r) {
         setProofBytes(
             r, BitField(0, 0),
             lbp::Unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"));
       },
       "Point"},
      {"bit commitment with s odd", [&](Record& r) { setProofBytes(r, BitField(3, 0), {1}); },
       "Point"},
      {"bit commitment with bit 255 set", [](Record& r) { r.proof[BitField(2, 0) + 31] |= 0x80; },
       "Point"},
      {"last bit commitment with bit 255 set",
       [](Record& r) { r.proof[r.proof.size() - 128 + 31] |= 0x80; }, "Point"},
      {"commitment with bit 255 set", [](Record& r) { r.lonCommitment[31] |= 0x80; }, "Point"},
      {"commitment non-canonical identity (s = p)",
       [](Record& r) {
         r.latCommitment =
             lbp::Unhex32("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
       },
       "Point"},
      {"key of order 4", [](Record& r) { r.publicKey = {}; }, "Point"},
      {"key the identity", [](Record& r) { r.publicKey = {1}; }, "Point"},
      {"key non-canonical identity (y = p + 1)",
       [](Record& r) {
         r.publicKey =
             lbp::Unhex32("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
       },
       "Point"},
      {"key plus a point of order 8",
       [](Record& r) {
         const B32 t8 =
             lbp::Unhex32("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
         B32 sum{};
         if (crypto_core_ed25519_add(sum.data(), r.publicKey.data(), t8.data()) != 0) std::abort();
         r.publicKey = sum;
       },
       "Point"},
      // Scalars from l up, which libsodium's products would take as their value mod l.
      {"z + l", [](Record& r) { AddOrder(&r.proof[32]); }, "Scalar"},
      {"bit 255 of z", [](Record& r) { r.proof[63] |= 0x80; }, "Scalar"},
      {"e + l", [](Record& r) { AddOrder(&r.proof[0]); }, "Scalar"},
      {"e0 + l", [](Record& r) { AddOrder(&r.proof[BitField(5, 1)]); }, "Scalar"},
      {"bit 255 of z0", [](Record& r) { r.proof[BitField(7, 2) + 31] |= 0x80; }, "Scalar"},
      {"bit 255 of z1", [](Record& r) { r.proof[BitField(36, 3) + 31] |= 0x80; }, "Scalar"},
      // Lengths.
      {"proof one byte short", [](Record& r) { r.proof.pop_back(); }, "Length"},
      {"proof one byte long", [](Record& r) { r.proof.push_back(0); }, "Length"},
      {"proof one bit longer", [](Record& r) { r.proof.resize(r.proof.size() + 128); }, "Length"},
      {"no proof", [](Record& r) { r.proof.clear(); }, "Length"},
      // Invalid boxes.
      {"latMin > latMax", [](Record& r) { std::swap(r.box.latMin, r.box.latMax); }, "Region"},
      {"lonMin = lonMax", [](Record& r) { r.box.lonMax = r.box.lonMin; }, "Region"},
      {"latMax above 90", [](Record& r) { r.box.latMax = kLatLimit + 1; }, "Region"},
      {"lonMin below -180", [](Record& r) { r.box.lonMin = -kLonLimit - 1; }, "Region"},
      {"latMin -2^31", [](Record& r) { r.box.latMin = -(std::int64_t{1} << 31); }, "Region"},
      {"2^32 + latMin (a 32-bit wrap to the same value)",
       [](Record& r) { r.box.latMin += std::int64_t{1} << 32; }, "Region"},
  };
  for (const RecordCase& c : cases) {
    Record r = f.record;
    c.change(r);
    EXPECT_EQ(Verdict(VerifyBox(r)), c.reason) << c.name;
    // What parses back from the line is the same record, refused for the same reason (left to
    // the native runs: under Valgrind it would double the cost).
    if (r.context.size() <= kMaxContext && RUNNING_ON_VALGRIND == 0) {
      EXPECT_EQ(Verdict(VerifyBox(r.Serialize())), c.reason) << c.name;
    }
  }
  // A verifier that asks for its own context refuses a record bound to another.
  EXPECT_EQ(Verdict(VerifyBox(f.record, Text("ctx"))), kAccepted);
  EXPECT_EQ(Verdict(VerifyBox(f.record, Text("xtc"))), "Context");
  EXPECT_EQ(Verdict(VerifyBox(f.record, Text(""))), "Context");
}

// libsodium's products take bit 255 and values from l up without complaint, so without the
// scalar check a record with z + l would verify: the products agree.
TEST(BoxProofAttack, LibsodiumTakesScalarsFromTheOrderUp) {
  const Fixture& f = City();
  B32 z{}, zl{};
  std::copy_n(f.record.proof.begin() + 32, 32, z.begin());
  zl = z;
  AddOrder(zl.data());
  EXPECT_EQ(lbp::PBase(z), lbp::PBase(zl));
  B32 z255 = z;
  z255[31] |= 0x80;
  EXPECT_EQ(lbp::PBase(z), lbp::PBase(z255));
  // And its validity test takes an encoding with bit 255 set.
  B32 a{};
  std::copy_n(f.record.proof.begin() + 64, 32, a.begin());
  a[31] |= 0x80;
  EXPECT_EQ(crypto_core_ristretto255_is_valid_point(a.data()), 1);
}

// Forgeries that the reference prover builds on purpose, in a box of two bits a side whose
// weights are 1 and 1 (w = 2): the latitude's digits and commitment are chosen, the longitude's
// are honest.
TEST(BoxProofAttack, DishonestProversAreRefused) {
  const Box box{37'819'899, 37'819'901, -122'478'301, -122'478'299};  // two bits each
  const std::vector<std::uint8_t> ctx = {'t'};
  const B32 sk = Key(9);
  const auto honestLon = [&] {
    return lbp::Honest(-122'478'300, box.lonMin, box.lonMax, kLonLimit);
  };
  // A lat plan from the committed (shifted) value and explicit digits.
  const auto plan = [&](B32 value, const std::vector<B32>& digits, lbp::Branch branch) {
    lbp::DimensionPlan p{value, std::nullopt, {}};
    for (const B32& d : digits) p.bits.push_back({d, branch, std::nullopt});
    return p;
  };
  const std::int64_t lo = box.latMin + kLatLimit;
  const auto sc = lbp::Sc;
  const B32 half = lbp::SInv(sc(2));
  struct Case {
    const char* name;
    lbp::DimensionPlan lat;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"honest", lbp::Honest(37'819'900, box.latMin, box.latMax, kLatLimit), kAccepted},
      {"range check removed: latMax + 1",
       lbp::Honest(box.latMax + 1, box.latMin, box.latMax, kLatLimit), "Sum"},
      {"range check removed: latMin - 1",
       lbp::Honest(box.latMin - 1, box.latMin, box.latMax, kLatLimit), "Sum"},
      {"commitment to an outside value, bits honest",
       [&] {
         auto p = lbp::Honest(37'819'900, box.latMin, box.latMax, kLatLimit);
         p.value = sc(lo + 1000);
         return p;
       }(),
       "Sum"},
      {"digit -1 (wraps to l - 1)", plan(sc(lo - 1), {sc(-1), sc(0)}, lbp::Branch::kReal0),
       "Challenge"},
      {"digit l - 10^6", plan(sc(lo - 1'000'000), {sc(-1'000'000), sc(0)}, lbp::Branch::kReal1),
       "Challenge"},
      {"digit 2", plan(sc(lo + 2), {sc(2), sc(0)}, lbp::Branch::kReal1), "Challenge"},
      {"digit 1/2", plan(lbp::SAdd(sc(lo), half), {half, sc(0)}, lbp::Branch::kReal0), "Challenge"},
      {"digits (3, -1)", plan(sc(lo + 2), {sc(3), sc(-1)}, lbp::Branch::kReal1), "Challenge"},
      {"both branches simulated", plan(sc(lo + 1), {sc(1), sc(0)}, lbp::Branch::kBothSimulated),
       "Challenge"},
      {"a bit with rho = 0 and b = 0 (A is the identity)",
       [&] {
         auto p = lbp::Honest(37'819'899, box.latMin, box.latMax, kLatLimit);
         p.bits[0].rho = sc(0);
         return p;
       }(),
       "Point"},
  };
  for (const Case& c : cases) {
    testing::StreamSource source(77);
    const auto out = lbp::Prove(sk, box, ctx, c.lat, honestLon(), source);
    EXPECT_EQ(Verdict(VerifyBox(out.record)), c.reason) << c.name;
  }
  // A commitment that is the identity: u = 0 (latitude -90) and r = 0. The proof is sound; the
  // identity is refused by policy.
  const Box south{-kLatLimit, -kLatLimit + 2, 0, 2};
  auto lat = lbp::Honest(-kLatLimit, south.latMin, south.latMax, kLatLimit);
  lat.r = sc(0);
  testing::StreamSource source(78);
  const auto sound = lbp::Prove(sk, south, ctx, lat, lbp::Honest(1, 0, 2, kLonLimit), source);
  EXPECT_EQ(sound.record.latCommitment, B32{});
  EXPECT_EQ(Verdict(VerifyBox(sound.record)), "Point");
}

struct LineCase {
  const char* name;
  std::string from, to;
  const char* reason;
};

TEST(BoxProofAttack, LinesOutsideTheGrammarAreRefused) {
  const Fixture& f = City();
  const std::string line = f.record.Serialize();
  const std::vector<LineCase> cases = {
      {"19 digits", R"("latMin":37700000)", R"("latMin":3770000000000000000)", "Format"},
      {"18 digits (parses; out of range)", R"("latMin":37700000)", R"("latMin":377000000000000000)",
       "Region"},
      {"-0", R"("latMin":37700000)", R"("latMin":-0)", "Format"},
      {"0 prefix", R"("latMin":37700000)", R"("latMin":037700000)", "Format"},
      {"plus sign", R"("latMin":37700000)", R"("latMin":+37700000)", "Format"},
      {"exponent", R"("latMin":37700000)", R"("latMin":3.77e7)", "Format"},
      {"fraction", R"("latMin":37700000)", R"("latMin":37700000.0)", "Format"},
      {"quoted number", R"("latMin":37700000)", R"("latMin":"37700000")", "Format"},
      {"space", R"("latMin":37700000)", R"("latMin": 37700000)", "Format"},
      {"upper-case hex", R"("publicKey":")", R"("publicKey":"A)", "Format"},
      {"odd hex", R"("proof":")", R"("proof":"0)", "Format"},
      {"keys reordered", R"("latMin":37700000,"latMax":37900000)",
       R"("latMax":37900000,"latMin":37700000)", "Format"},
      {"key repeated", R"("latMin":37700000,)", R"("latMin":37700000,"latMin":37700000,)",
       "Format"},
      {"extra key", R"("context":)", R"("note":"","context":)", "Format"},
      {"version 2", R"("version":1)", R"("version":2)", "Version"},
      {"version 01", R"("version":1)", R"("version":01)", "Format"},
      {"kind boxes", R"("kind":"box")", R"("kind":"boxes")", "Version"},
      {"kind box-opening", R"("kind":"box")", R"("kind":"box-opening")", "Version"},
      {"escape in kind", R"("kind":"box")", R"("kind":"bo\u0078")", "Format"},
  };
  for (const LineCase& c : cases) {
    std::string changed = line;
    const std::size_t at = changed.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.name;
    changed.replace(at, c.from.size(), c.to);
    EXPECT_EQ(Verdict(VerifyBox(changed)), c.reason) << c.name;
  }
  for (const std::string tail : {"\n", " ", "\r\n", "{}", "\0"}) {
    EXPECT_EQ(Verdict(VerifyBox(line + (tail.empty() ? std::string(1, '\0') : tail))), "Format")
        << "tail " << testing::Hex(tail);
  }
  EXPECT_EQ(Verdict(VerifyBox(" " + line)), "Format");
  const std::size_t step = RUNNING_ON_VALGRIND ? 97 : 1;
  for (std::size_t n = 0; n < line.size(); n += step) {
    EXPECT_EQ(Verdict(VerifyBox(std::string_view(line).substr(0, n))), "Format") << n;
  }
}

// Every single-bit change of every byte is refused: in parsing, or in verification.
std::vector<std::string> Flips(const std::string& line, std::size_t step) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < line.size() * 8; i += step) {
    std::string changed = line;
    changed[i / 8] = static_cast<char>(changed[i / 8] ^ (1 << (i % 8)));
    out.push_back(std::move(changed));
  }
  return out;
}

unsigned Jobs() { return std::max(1u, std::min(4u, std::thread::hardware_concurrency())); }

TEST(BoxProofAttack, EverySingleBitFlipOfASmallRecordAndItsOpeningIsRefused) {
  // The city's position in a box of two bits a side, with a 12-byte context: 1547 bytes.
  const Box box{37'819'899, 37'819'901, -122'478'301, -122'478'299};
  testing::StreamSource source(5);
  const auto proved =
      ProveBox(Key(3), {37'819'900, -122'478'300}, box, Text("test-context"), source);
  ASSERT_TRUE(proved.has_value());
  const std::string line = proved->record.Serialize();
  const std::string opening = proved->opening.Serialize();
  ASSERT_EQ(line.size() * 8, 12'376u);
  ASSERT_EQ(opening.size() * 8, 1'824u);
  ASSERT_TRUE(CheckOpening(proved->record, proved->opening).has_value());

  const std::size_t step = RUNNING_ON_VALGRIND ? 61 : 1;
  const std::vector<std::string> flips = Flips(line, step);
  const std::vector<std::string_view> views(flips.begin(), flips.end());
  const std::vector<BoxStatus> results = VerifyBoxes(views, Jobs());
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_FALSE(results[i].has_value()) << "flip " << i * step << " accepted";
  }
  for (const std::string& changed : Flips(opening, RUNNING_ON_VALGRIND ? 7 : 1)) {
    auto parsed = Opening::Parse(changed);
    EXPECT_FALSE(parsed && CheckOpening(proved->record, *parsed)) << changed;
  }
}

TEST(BoxProofAttack, BitsZeroAnd254OfEveryFieldOfAWholeEarthRecordAreRefused) {
  testing::StreamSource source(6);
  const Box earth{-kLatLimit, kLatLimit, -kLonLimit, kLonLimit};
  const auto proved = ProveBox(Key(4), {1, 2}, earth, {}, source);
  ASSERT_TRUE(proved.has_value());
  const Record& base = proved->record;
  // Each field as a pointer into a copy of the record: PK, both commitments, then e, z and the
  // proof's 4 fields per bit.
  std::vector<std::string> lines;
  const std::size_t fields = 5 + (base.proof.size() - 64) / 32;
  const std::size_t step = RUNNING_ON_VALGRIND ? 37 : 1;
  for (std::size_t field = 0; field < fields; field += step) {
    for (int bit : {0, 254}) {
      Record r = base;
      std::uint8_t* bytes = field == 0   ? r.publicKey.data()
                            : field == 1 ? r.latCommitment.data()
                            : field == 2 ? r.lonCommitment.data()
                                         : r.proof.data() + 32 * (field - 3);
      bytes[bit / 8] = static_cast<std::uint8_t>(bytes[bit / 8] ^ (1 << (bit % 8)));
      lines.push_back(r.Serialize());
    }
  }
  const std::vector<std::string_view> views(lines.begin(), lines.end());
  const std::vector<BoxStatus> results = VerifyBoxes(views, Jobs());
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_FALSE(results[i].has_value()) << "field " << i / 2 * step << " accepted";
  }
}

struct OpeningCase {
  const char* name;
  std::function<void(Opening&)> change;
  const char* reason;
};

TEST(BoxProofAttack, WrongOpeningsAreRefused) {
  const Fixture& f = City();
  const std::vector<OpeningCase> cases = {
      {"untouched", [](Opening&) {}, kAccepted},
      {"lat + 1", [](Opening& o) { ++o.lat; }, "OpenMismatch"},
      {"lat - 1", [](Opening& o) { --o.lat; }, "OpenMismatch"},
      {"lon + 1", [](Opening& o) { ++o.lon; }, "OpenMismatch"},
      {"blindings swapped", [](Opening& o) { std::swap(o.latBlinding, o.lonBlinding); },
       "OpenMismatch"},
      {"blinding altered", [](Opening& o) { o.lonBlinding[4] ^= 1; }, "OpenMismatch"},
      {"blinding + l", [](Opening& o) { AddOrder(o.latBlinding.data()); }, "Scalar"},
      {"bit 255 of a blinding", [](Opening& o) { o.lonBlinding[31] |= 0x80; }, "Scalar"},
      {"latitude out of range", [](Opening& o) { o.lat = kLatLimit + 1; }, "OpenRange"},
      {"longitude out of range", [](Opening& o) { o.lon = -kLonLimit - 1; }, "OpenRange"},
      {"the opening of another record",
       [&](Opening& o) {
         testing::StreamSource s(3);
         o = ProveBox(Key(1), f.at, f.box, f.context, s)->opening;
       },
       "OpenMismatch"},
  };
  for (const OpeningCase& c : cases) {
    Opening o = f.opening;
    c.change(o);
    EXPECT_EQ(Verdict(CheckOpening(f.record, o)), c.reason) << c.name;
    auto parsed = Opening::Parse(o.Serialize());
    ASSERT_TRUE(parsed.has_value()) << c.name;
    EXPECT_EQ(Verdict(CheckOpening(f.record, *parsed)), c.reason) << c.name;
  }
  // The opening of a record that does not verify is refused for the record's reason.
  Record bad = f.record;
  bad.proof[0] ^= 1;
  EXPECT_EQ(Verdict(CheckOpening(bad, f.opening)), "Challenge");
}

}  // namespace
}  // namespace ovrin::boxproof
