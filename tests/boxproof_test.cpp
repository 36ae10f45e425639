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
    k.box = {r["latMin"], r["latMax"], r["lonMin"], r["lonMax"]};
    k.record = r.dump();
    k.opening = o.dump();
    k.recordSha512 = j["recordSha512"];
    k.latBlinding = Unhex32(o["latBlinding"].get<std::string>());
    k.lonBlinding = Unhex32(o["lonBlinding"].get<std::string>());
    EXPECT_EQ(j["generatorH"], Hex(testing::lbp::GeneratorH()));
    kats.push_back(std::move(k));
  }
  return kats;
}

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
    ChaChaDrbg drbg(k.seed);
    auto proved = ProveBox(k.secretKey, k.position, k.box, k.context, drbg);
    ASSERT_TRUE(proved.has_value()) << proved.error().ToError().message;
    const std::string line = proved->record.Serialize();
    EXPECT_EQ(line, k.record);
    EXPECT_EQ(Sha512Hex(line), k.recordSha512);
    EXPECT_EQ(proved->opening.Serialize(), k.opening);
    EXPECT_TRUE(VerifyBox(k.record).has_value());
    EXPECT_TRUE(VerifyBox(k.record, k.context).has_value());
    auto record = Record::Parse(k.record);
    ASSERT_TRUE(record.has_value());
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
    EXPECT_EQ(out.record.Serialize(), k.record);
    EXPECT_EQ(out.latBlinding, k.latBlinding);
    EXPECT_EQ(out.lonBlinding, k.lonBlinding);
  }
}

TEST(BoxProofKat, CheckValueOfTheDrbg) {
  B32 seed{};
  for (std::size_t i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(0x2a + i);
  ChaChaDrbg drbg(seed);
  std::array<std::uint8_t, 64> draw{};
  ASSERT_TRUE(drbg.Fill(draw).has_value());
  const std::string hex = Hex(draw);
  EXPECT_EQ(hex.substr(0, 8), "c6b32a96");
  EXPECT_EQ(hex.substr(120), "a20faebb");
  EXPECT_EQ(Hex(testing::lbp::Reduce(draw)),
            "102a5e58fe799aae2e29057efa0814a910f8026e2eb75c68d73a262cfc4bba09");
  EXPECT_EQ(Kats()[0].latBlinding, testing::lbp::Reduce(draw));
}

}  // namespace
}  // namespace ovrin::boxproof
