#include "ovrin/common/address.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <limits>
#include <regex>

#include "test_support.hpp"
#include "test_text.hpp"

namespace ovrin {
namespace {

using testing::Hex;
using testing::kDemoLocationPoint;

TEST(GenerateCryptoKeys, PublicKeyIsThePrivateMultipleOfTheBase) {
  auto keys = GenerateCryptoKeys();
  ASSERT_TRUE(keys.has_value());
  EXPECT_FALSE(keys->privateKey.IsZero());
  EXPECT_EQ(keys->suite.ScalarFromBytes(keys->privateKey.Bytes()), keys->privateKey);  // below l
  EXPECT_EQ(keys->publicKey, keys->suite.BaseMul(keys->privateKey));
}

TEST(NewNetworkAddress, DemonstrationCoordinateIsBuiltButNotProved) {
  auto address = NewNetworkAddress(37.8199, -122.4783);
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(address->AnonGeoLocation.indices, (std::vector<std::int64_t>{42101, -107703}));
  EXPECT_EQ(address->PublicKey, address->Suite.BaseMul(address->PrivateKey));
  auto difference = address->Suite.Sub(address->LocationCommitment, address->PublicKey);
  EXPECT_EQ(Hex(difference.Bytes()), kDemoLocationPoint);
  EXPECT_FALSE(address->ZKP || address->r || address->P);
}

TEST(GenerateZKP, EmptyCellIsRefusedAndChangesNothing) {
  auto address = NewNetworkAddress(37.8199, -122.4783);
  ASSERT_TRUE(address.has_value());
  ASSERT_TRUE(address->GenerateZKP(64).has_value());
  const BigInt p = address->ZKP->p(), r = *address->r, P = *address->P;
  for (const auto& cell : {std::optional<std::vector<std::int64_t>>{},
                           std::optional<std::vector<std::int64_t>>{std::vector<std::int64_t>{}}}) {
    address->AnonGeoLocation.indices = cell;
    auto status = address->GenerateZKP(64);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "AnonGeoLocation is empty. Cannot generate ZKP");
    EXPECT_EQ(address->ZKP->p(), p);
    EXPECT_EQ(*address->r, r);
    EXPECT_EQ(*address->P, P);
  }
  NetworkAddress fresh;
  EXPECT_FALSE(fresh.GenerateZKP(64).has_value());
  EXPECT_FALSE(fresh.ZKP || fresh.r || fresh.P);
}

TEST(GenerateZKP, ProvesOverTheCellTextAndASecondCallReplaces) {
  auto address = NewNetworkAddress(37.8199, -122.4783);
  ASSERT_TRUE(address.has_value());
  ASSERT_TRUE(address->GenerateZKP(256).has_value());
  const OVRIN first = *address->ZKP;
  const BigInt r = *address->r;
  EXPECT_EQ(first.Hs, NewOVRIN("[42101 -107703]", 16).Hs);
  EXPECT_EQ(address->r->PowMod(first.Hs, first.p()), *address->P);
  ASSERT_TRUE(address->GenerateZKP(256).has_value());
  EXPECT_NE(address->ZKP->p(), first.p());
  EXPECT_NE(*address->r, r);
  EXPECT_EQ(address->r->PowMod(address->ZKP->Hs, address->ZKP->p()), *address->P);
}

TEST(GenerateAddress, ExportsEncodingsAndHexProofText) {
  auto a = GenerateAddress(37.8199, -122.4783, 256);
  auto b = GenerateAddress(37.8199, -122.4783, 256);
  ASSERT_TRUE(a && b);
  for (const auto* info : {&*a, &*b}) {
    ASSERT_EQ(info->PublicKey.size(), 32u);
    ASSERT_EQ(info->LocationCommitment.size(), 32u);
    // Two lower-case hex numbers below 2^256, without leading zeros.
    EXPECT_TRUE(std::regex_match(
        info->ZKPProof, std::regex("(0|[1-9a-f][0-9a-f]{0,63})\\|(0|[1-9a-f][0-9a-f]{0,63})")))
        << info->ZKPProof;
    // The commitment minus the public key depends on the cell alone.
    unsigned char difference[32];
    ASSERT_EQ(
        crypto_core_ed25519_sub(
            difference, reinterpret_cast<const unsigned char*>(info->LocationCommitment.data()),
            reinterpret_cast<const unsigned char*>(info->PublicKey.data())),
        0);
    EXPECT_EQ(Hex(difference), kDemoLocationPoint);
  }
  EXPECT_NE(a->PublicKey, b->PublicKey);
  EXPECT_NE(a->LocationCommitment, b->LocationCommitment);
  EXPECT_NE(a->ZKPProof, b->ZKPProof);
}

TEST(CheckProofBits, TheSizesTheProgramsAccept) {
  for (std::int64_t bits : {64, 256, 4096}) EXPECT_TRUE(CheckProofBits(bits)) << bits;
  const struct {
    std::int64_t bits;
    const char* message;
  } refused[] = {
      {63, "63 is outside [64, 4096]"},
      {4097, "4097 is outside [64, 4096]"},
      {0, "0 is outside [64, 4096]"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 is outside [64, 4096]"},
  };
  for (const auto& c : refused) EXPECT_EQ(CheckProofBits(c.bits).error().message, c.message);
}

TEST(Errors, NestByPhrase) {
  // Each layer puts its phrase before the inner message; only the text survives.
  const Error inner{"precision must be greater than zero"};
  const auto middle = Wrap("error converting to precision grid", inner);
  EXPECT_EQ(Wrap("failed to create network address", middle.error()).error().message,
            "failed to create network address: error converting to precision grid: precision must "
            "be greater than zero");
}

}  // namespace
}  // namespace ovrin
