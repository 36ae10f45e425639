// The holder's side of the location box proofs: the secret line and file, and records proved
// under a fresh key or an earlier one (checked against libsodium's own base multiple).
#include "ovrin/boxproof/secret.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "test_support.hpp"
#include "test_text.hpp"

namespace ovrin::boxproof {
namespace {

// A secret line written by hand: the scalar 2, its public key 2·B from libsodium, and an
// opening.
std::string HandWrittenSecret() {
  // Scalars are little-endian, so a first byte of 2 followed by zeros is the scalar 2. The noclamp
  // call matters: clamping would clear the low three bits and set bit 254, and the result would no
  // longer be 2·B.
  unsigned char two[32] = {2}, publicKey[32];
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(publicKey, two), 0);
  // The longitude blinding has its only nonzero byte last, which makes it 7·2^248, still below the
  // group order of a little over 2^252. With the latitude blinding of 1 it shows that the hex is
  // read from byte 0 upwards.
  return R"({"version":1,"kind":"box-secret","publicKey":")" +
         testing::Hex(std::span<const std::uint8_t>(publicKey, 32)) + R"(","secretKey":"02)" +
         std::string(62, '0') +
         R"(","opening":{"version":1,"kind":"box-opening","lat":-1,"lon":180000000,)"
         R"("latBlinding":"01)" +
         std::string(62, '0') + R"(","lonBlinding":")" + std::string(62, '0') + R"(07"}})";
}

// Parse followed by AppendLine must give back the same bytes, and the edited lines in the table
// must be refused, so uppercase hex or a leading zero is not a second spelling of the same secret.
TEST(BoxSecret, TheLineHasOneByteForm) {
  const std::string line = HandWrittenSecret();
  const auto secret = Secret::Parse(line);
  ASSERT_TRUE(secret.has_value()) << secret.error().message;
  EXPECT_EQ(secret->secretKey.Bytes()[0], 2);
  EXPECT_EQ(secret->opening.lat, -1);
  EXPECT_EQ(secret->opening.lon, 180'000'000);
  EXPECT_EQ(secret->opening.latBlinding[0], 1);
  EXPECT_EQ(secret->opening.lonBlinding[31], 7);
  SecretText written;
  secret->AppendLine(written);
  EXPECT_EQ(written.View(), line + "\n");

  // Changes the first match only: for "version":1 that is the secret's own field, not the one
  // inside the opening. If the text is not in the line, find returns npos and replace throws
  // std::out_of_range.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = line;
    return text.replace(text.find(from), from.size(), to);
  };
  // The 12 skips the nine letters of the name and the quote, colon and quote after it; 64 hex
  // digits are the 32 key bytes.
  const std::string publicKey = line.substr(line.find("publicKey") + 12, 64);
  std::string upper = publicKey;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The group order itself, little-endian: the smallest value that is not a reduced scalar, so it
  // tests the exact bound for both the secret key and a blinding.
  const std::string order = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  // The message names the version the line claims, so a version 1 body relabelled 2 is refused as
  // version 2. The key 03 is a valid scalar, but 3·B is not the public key 2·B; the key 00 is
  // refused with the same message as the order.
  const struct {
    std::string line;
    const char* message;
  } refused[] = {
      {line + " ", "not a secret line of version 1"},
      {line.substr(0, line.size() - 1), "opening: Format: "},
      {replaced(R"("version":1)", R"("version":2)"), "not a secret line of version 2"},
      {replaced("box-secret", "box-opening"), "not a secret line of version 1"},
      {replaced(publicKey, upper), "not a secret line of version 1"},
      {replaced(R"("secretKey":"02)", R"("secretKey":"03)"),
       "the secret key is not the public key's"},
      {replaced(R"("secretKey":"02)" + std::string(62, '0'), R"("secretKey":")" + order),
       "the secret key is not a scalar below the order"},
      {replaced(R"("secretKey":"02)", R"("secretKey":"00)"),
       "the secret key is not a scalar below the order"},
      {replaced(R"("lat":-1)", R"("lat":-01)"),
       "opening: Format: not a record of the expected form: bad \"lat\""},
      {replaced(R"("latBlinding":"01)" + std::string(62, '0'), R"("latBlinding":")" + order),
       "opening: Scalar: a blinding is not below the group order"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.line);
    const auto parsed = Secret::Parse(c.line);
    ASSERT_FALSE(parsed.has_value());
    // Only the beginning is compared, because messages passed up from the opening's parser go on
    // with details.
    EXPECT_EQ(parsed.error().message.substr(0, std::string(c.message).size()), c.message);
  }
}

// A file that cannot be opened reads as an empty string, so absence has to be checked with
// exists() and not with this.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A directory of its own for each test, removed afterwards.
class SecretFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ovrin-secret-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused. A directory left by a run that never reached TearDown could still
    // hold "kept", and Create would then refuse the path.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

// The file's fate is settled when its SecretFile is destroyed, so "kept" and "dropped" each live
// in a block of their own and are checked after it.
TEST_F(SecretFileTest, NewPrivateKeptOnlyWhenAsked) {
  const mode_t umask = ::umask(0);  // the mode is 0600 whatever the umask allows
  {
    auto file = SecretFile::Create(Path("kept"));
    ASSERT_TRUE(file.has_value()) << file.error().message;
    ASSERT_TRUE(file->WriteDurably("one\n").has_value());
    ASSERT_TRUE(file->WriteDurably("two\n").has_value());
    // Without this call the destructor would remove the file, as it does with "dropped" below.
    file->Keep();
  }
  ::umask(umask);
  EXPECT_EQ(Slurp(Path("kept")), "one\ntwo\n");
  // With the umask cleared, these are exactly the permissions Create asked for; a mode such as
  // 0644 would show here instead of being masked down to 0600 by a strict umask.
  EXPECT_EQ(std::filesystem::status(Path("kept")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const auto again = SecretFile::Create(Path("kept"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message,
            Path("kept") + " already exists; a secret file is never replaced");
  EXPECT_EQ(Slurp(Path("kept")), "one\ntwo\n");

  // The link's target does not exist, so a creation that followed the link would make "elsewhere".
  // The refusal alone is not enough, hence the check on the target.
  std::filesystem::create_symlink(Path("elsewhere"), Path("link"));
  const auto linked = SecretFile::Create(Path("link"));
  ASSERT_FALSE(linked.has_value());
  EXPECT_FALSE(std::filesystem::exists(Path("elsewhere")));

  {
    auto dropped = SecretFile::Create(Path("dropped"));
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(dropped->WriteDurably("gone\n").has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(Path("dropped")));
}

TEST_F(SecretFileTest, SecretsReadBackInOrderAndBadLinesAreNamed) {
  const std::string line = HandWrittenSecret();
  // The temporary streams are destroyed at the end of their statements, which flushes and closes
  // the files before ReadSecrets opens them. The CR LF ending is accepted, and the same line twice
  // gives two secrets.
  std::ofstream(Path("two")) << line << "\n" << line << "\r\n";
  const auto read = ReadSecrets(Path("two"));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  ASSERT_EQ(read->size(), 2U);
  EXPECT_EQ((*read)[1].opening.lon, 180'000'000);

  std::ofstream(Path("bad")) << line << "\n{}\n";
  std::ofstream(Path("empty")) << "";
  // An empty file is an error and not an empty list, and its message differs from that of a file
  // that cannot be opened.
  const struct {
    std::string path;
    std::string message;
  } refused[] = {
      {Path("bad"), Path("bad") + ", line 2: not a secret line of version 1"},
      {Path("empty"), Path("empty") + " holds no secret line"},
      {Path("none"), "cannot open " + Path("none") + ": No such file or directory"},
  };
  for (const auto& c : refused) {
    const auto secrets = ReadSecrets(c.path);
    ASSERT_FALSE(secrets.has_value());
    EXPECT_EQ(secrets.error().message.substr(0, c.message.size()), c.message);
  }
}

// The libsodium call must come first, as it fills expected. A nonzero return, as for a zero
// scalar, makes the answer false without comparing.
bool IsBaseMultiple(const std::array<std::uint8_t, 32>& publicKey, const ed25519::Scalar& key) {
  std::array<std::uint8_t, 32> expected{};
  return crypto_scalarmult_ed25519_base_noclamp(expected.data(), key.Bytes().data()) == 0 &&
         expected == publicKey;
}

// Each record gets a key of its own unless an earlier secret's is passed; either way the record
// verifies, its secret's opening opens it, and its secret reads back from its line.
TEST(BoxSecret, ProvedUnderAFreshKeyOrAnEarlierOne) {
  const Box box{48'810'000, 48'910'000, 2'220'000, 2'470'000};
  const Position position{48'858'400, 2'294'500};
  const std::vector<std::uint8_t> context = {'n', '1'};
  std::set<std::array<std::uint8_t, 32>> keys;
  std::optional<Secret> first;
  for (int i = 0; i < 3; ++i) {
    auto proved = ProveForHolder(position, box, context);
    ASSERT_TRUE(proved.has_value()) << proved.error().message;
    const Secret& secret = proved->secret;
    EXPECT_EQ(proved->record.publicKey, secret.publicKey);
    EXPECT_TRUE(IsBaseMultiple(secret.publicKey, secret.secretKey));
    EXPECT_TRUE(VerifyBox(proved->record, context).has_value());
    EXPECT_TRUE(CheckOpening(proved->record, secret.opening).has_value());
    SecretText line;
    secret.AppendLine(line);
    const auto parsed = Secret::Parse(line.View().substr(0, line.View().size() - 1));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->secretKey, secret.secretKey);
    keys.insert(secret.publicKey);
    // A copy, because proved and the reference into it end with each round.
    if (!first) first = secret;
  }
  EXPECT_EQ(keys.size(), 3U);

  // Passing the first secret makes the prover use its key pair instead of drawing one; the
  // position and the context are different this time.
  const auto linked = ProveForHolder({48'850'000, 2'400'000}, box, {}, &*first);
  ASSERT_TRUE(linked.has_value()) << linked.error().message;
  EXPECT_EQ(linked->record.publicKey, first->publicKey);
  EXPECT_EQ(linked->secret.secretKey, first->secretKey);
  EXPECT_NE(linked->secret.opening.latBlinding, first->opening.latBlinding);  // fresh blindings
  EXPECT_TRUE(VerifyBox(linked->record).has_value());
  EXPECT_TRUE(CheckOpening(linked->record, linked->secret.opening).has_value());
  // Sharing the key is not enough to open a record: the position and the blindings must be its
  // own.
  EXPECT_FALSE(CheckOpening(linked->record, first->opening).has_value());

  // The latitude is 10'000 micro-degrees south of latMin while the longitude is inside, so one
  // axis outside is enough for a refusal, with an earlier key too.
  const auto outside = ProveForHolder({48'800'000, 2'294'500}, box, {}, &*first);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().Name(), "ProveOutside");

  // With a limit of 0 the first draw fails. ProveForHolder takes no source argument, so
  // ScopedSource puts this one in place; it is declared after dry so that it is destroyed before
  // it.
  testing::StreamSource dry(1, 0);
  const testing::ScopedSource scope(dry);
  const auto undrawn = ProveForHolder(position, box, {});
  ASSERT_FALSE(undrawn.has_value());
  EXPECT_EQ(undrawn.error().Name(), "Random");
}

// A version 2 secret line holds the record and the witness: read back, it opens its record for
// any nonce, and its parts are refused where they are wrong.
TEST(BoxSecret, AVersion2LineOpensItsRecord) {
  const Box box{48'810'000, 48'910'000, 2'220'000, 2'470'000};
  const Position position{48'858'400, 2'294'500};
  auto key = DrawKeyPair();
  ASSERT_TRUE(key.has_value());
  auto proved = v2::ProveBox(key->secretKey.Bytes(), position, box, {});
  ASSERT_TRUE(proved.has_value()) << proved.error().message;
  // With a record in its last field the secret is written as version 2. The position and blindings
  // still go in through the opening field and come out as the line's "witness".
  Secret secret{key->publicKey, key->secretKey, {}, proved->record};
  secret.opening.lat = position.lat;
  secret.opening.lon = position.lon;
  secret.opening.latBlinding = proved->witness.blindings.lat.Bytes();
  secret.opening.lonBlinding = proved->witness.blindings.lon.Bytes();
  SecretText written;
  secret.AppendLine(written);
  const std::string line(written.View().substr(0, written.View().size() - 1));
  const std::string recordLine = proved->record.Serialize();
  EXPECT_TRUE(line.starts_with(R"({"version":2,"kind":"box-secret","publicKey":")"));
  EXPECT_NE(line.find(R"(,"record":)" + recordLine + R"(,"witness":{"lat":48858400,)"),
            std::string::npos);

  const auto parsed = Secret::Parse(line);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  ASSERT_EQ(parsed->Version(), 2);
  EXPECT_EQ(parsed->record->Serialize(), recordLine);
  SecretText again;
  parsed->AppendLine(again);
  EXPECT_EQ(again.View(), written.View());
  const auto witness = parsed->Witness();
  ASSERT_TRUE(witness.has_value());
  // The nonce is chosen after the line was written, so nothing in the line depends on it.
  // CheckOpening needs the same bytes, and Expect({}) matches the empty context the record was
  // proved under.
  const std::vector<std::uint8_t> nonce = {7, 8, 9};
  const auto opening = v2::Open(parsed->secretKey.Bytes(), *parsed->record, *witness, nonce);
  ASSERT_TRUE(opening.has_value()) << opening.error().message;
  EXPECT_TRUE(
      v2::CheckOpening(*parsed->record, *opening, nonce, ContextPolicy::Expect({})).has_value());

  // A pattern missing from the line is reported by name and the line comes back unchanged, where a
  // bare replace would throw.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = line;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  auto other = DrawKeyPair();
  ASSERT_TRUE(other.has_value());
  const std::string otherKey = testing::Hex(other->publicKey);
  const std::string ownKey = testing::Hex(key->publicKey);
  // The pattern for another key starts at "kind":"box", which the outer "box-secret" does not
  // match, so the record's key is changed and the secret's own stays.
  const struct {
    std::string line;
    const char* message;
  } refused[] = {
      {line + " ", "not one object ending the line"},
      {replaced(R"(,"record":)", R"(,"opening":)"), "not a secret line of version 2"},
      {replaced(R"(,"witness":)", R"(,"opening":)"), "no \"witness\" after the record"},
      {replaced(R"("record":{"version":2)", R"("record":{"version":3)"), "record: Version: "},
      // The record of another key.
      {replaced(R"("kind":"box","publicKey":")" + ownKey,
                R"("kind":"box","publicKey":")" + otherKey),
       "the record is not the public key's"},
      {replaced(R"("witness":{"lat":48858400)", R"("witness":{"lat":048858400)"),
       "witness: Format: "},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.line.substr(0, 120));
    const auto bad = Secret::Parse(c.line);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message.substr(0, std::string(c.message).size()), c.message);
  }
}

}  // namespace
}  // namespace ovrin::boxproof
