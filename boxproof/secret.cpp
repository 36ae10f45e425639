#include "ovrin/boxproof/secret.hpp"

#include <sodium.h>

#include <optional>
#include <utility>

#include "boxproof/digits.hpp"
#include "boxproof/internal.hpp"
#include "ovrin/platform/ristretto255.hpp"
#include "platform/ct.hpp"

namespace ovrin::boxproof {
namespace {

constexpr std::string_view kHead = R"({"version":1,"kind":"box-secret","publicKey":")";
constexpr std::string_view kHeadV2 = R"({"version":2,"kind":"box-secret","publicKey":")";
constexpr std::string_view kRecord = R"(,"record":)";
constexpr std::string_view kWitness = R"(,"witness":{)";
// The head of a version 1 opening line, which the witness's fields follow in the same grammar.
constexpr std::string_view kOpeningHead = R"({"version":1,"kind":"box-opening",)";
constexpr std::string_view kSecretKey = R"(","secretKey":")";
constexpr std::string_view kOpening = R"(","opening":)";
constexpr std::size_t kHex32 = 64;

void AppendHex(SecretText& out, const std::array<std::uint8_t, 32>& bytes) {
  char hex[kHex32];
  detail::HexEncode(bytes, hex);
  out.Append({hex, sizeof hex});
  sodium_memzero(hex, sizeof hex);
}

// 64 lower-case hexadecimal digits at the front of `text`, consumed.
bool TakeHex32(std::string_view& text, std::array<std::uint8_t, 32>& out) {
  if (text.size() < kHex32 || !detail::HexDecode(text.data(), out)) return false;
  text.remove_prefix(kHex32);
  return true;
}

bool TakeLiteral(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

// The scalar's bytes, wiped when dropped.
struct KeyBytes {
  std::array<std::uint8_t, 32> bytes{};
  KeyBytes() = default;
  KeyBytes(const KeyBytes&) = delete;
  KeyBytes& operator=(const KeyBytes&) = delete;
  ~KeyBytes() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

BoxResult<v2::Witness> Secret::Witness() const {
  auto blindings = opening.GetBlindings();
  if (!blindings) return std::unexpected(blindings.error());
  v2::Witness witness;
  witness.position.lat = opening.lat;
  witness.position.lon = opening.lon;
  witness.blindings = *blindings;
  return witness;
}

void Secret::AppendLine(SecretText& out) const {
  out.Append(record ? kHeadV2 : kHead);
  AppendHex(out, publicKey);
  out.Append(kSecretKey);
  AppendHex(out, secretKey.Bytes());
  std::string opened = opening.Serialize();
  if (!record) {
    out.Append(kOpening);
    out.Take(opened);
    out.Append("}\n");
    return;
  }
  out.Append("\"");
  out.Append(kRecord);
  out.Append(record->Serialize());
  // The witness is the opening's line without its head: a cut at a public length.
  out.Append(kWitness);
  SecretText line;
  line.Take(opened);
  out.Append(line.View().substr(kOpeningHead.size()));
  out.Append("}\n");
}

namespace {

constexpr std::string_view kNotV2 =
    "not a secret line of version 2 ("
    R"({"version":2,"kind":"box-secret",...})"
    ")";

// The rest of a version 2 line after its secret key.
Result<Secret> ParseV2Rest(Secret secret, std::string_view line) {
  if (!TakeLiteral(line, "\"") || !TakeLiteral(line, kRecord)) return Fail(std::string(kNotV2));
  // The record is public and holds neither braces nor the key's name: the witness is where the
  // first ,"witness":{ is.
  const std::size_t end = line.find(kWitness);
  if (end == std::string_view::npos) return Fail("no \"witness\" after the record");
  auto record = v2::Record::Parse(line.substr(0, end));
  if (!record) return Wrap("record", record.error().ToError());
  if (record->publicKey != secret.publicKey) return Fail("the record is not the public key's");
  line.remove_prefix(end + kWitness.size());
  if (!line.ends_with("}}")) return Fail("not one object ending the line");
  line.remove_suffix(1);
  SecretText opening;
  opening.Append(kOpeningHead);
  opening.Append(line);
  auto parsed = Opening::Parse(opening.View());
  if (!parsed) return Wrap("witness", parsed.error().ToError());
  if (auto blindings = parsed->GetBlindings(); !blindings) {
    return Wrap("witness", blindings.error().ToError());
  }
  secret.opening = *parsed;
  secret.record = std::move(*record);
  return secret;
}

}  // namespace

Result<Secret> Secret::Parse(std::string_view line) {
  Secret secret;
  KeyBytes key;
  const bool second = line.starts_with(kHeadV2);
  if (second) {
    line.remove_prefix(kHeadV2.size());
    if (!TakeHex32(line, secret.publicKey) || !TakeLiteral(line, kSecretKey) ||
        !TakeHex32(line, key.bytes)) {
      return Fail(std::string(kNotV2));
    }
    auto rest = ParseV2Rest(std::move(secret), line);
    if (!rest) return std::unexpected(rest.error());
    secret = std::move(*rest);
  } else if (!TakeLiteral(line, kHead) || !TakeHex32(line, secret.publicKey) ||
             !TakeLiteral(line, kSecretKey) || !TakeHex32(line, key.bytes) ||
             !TakeLiteral(line, kOpening) || !line.ends_with('}')) {
    return Fail(
        "not a secret line of version 1 ("
        R"({"version":1,"kind":"box-secret",...})"
        ")");
  }
  if (!second) {
    line.remove_suffix(1);
    auto opening = Opening::Parse(line);
    if (!opening) return Wrap("opening", opening.error().ToError());
    if (auto blindings = opening->GetBlindings(); !blindings) {
      return Wrap("opening", blindings.error().ToError());
    }
    secret.opening = *opening;
  }
  auto scalar = ristretto255::Group().CanonicalScalar(key.bytes);
  // Public: a key that is refused is not used.
  if (!scalar || ct::Declassified(scalar->IsZero())) {
    return Fail("the secret key is not a scalar below the order");
  }
  secret.secretKey = *scalar;
  // Only the verdict is made public: the multiple is the public key unless the line is refused.
  const auto multiple = ed25519::Group().BaseMul(secret.secretKey).Bytes();
  const int same = sodium_memcmp(multiple.data(), secret.publicKey.data(), multiple.size()) == 0;
  if (ct::Declassified(same) == 0) return Fail("the secret key is not the public key's");
  return secret;
}

Result<std::vector<Secret>> ReadSecrets(const std::string& path) {
  auto text = ReadSecretFile(path, kMaxSecretFile);
  if (!text) return std::unexpected(text.error());
  std::vector<Secret> secrets;
  LineCursor lines(text->View());
  for (std::string_view line; lines.Next(line);) {
    auto secret = Secret::Parse(line);
    if (!secret) return Wrap(path + ", line " + std::to_string(lines.Number()), secret.error());
    secrets.push_back(std::move(*secret));
  }
  if (secrets.empty()) return Fail(path + " holds no secret line");
  return secrets;
}

BoxResult<HolderProof> ProveForHolder(const Position& position, const Box& box,
                                      std::span<const std::uint8_t> context, const Secret* key) {
  std::optional<KeyPair> given;
  if (key != nullptr) given.emplace(KeyPair{key->secretKey, key->publicKey});
  auto proved = detail::ProveForKey(position, box, context, given ? &*given : nullptr);
  if (!proved) return std::unexpected(std::move(proved.error()));
  return HolderProof{std::move(proved->record),
                     {proved->key.publicKey, proved->key.secretKey, proved->opening, std::nullopt}};
}

}  // namespace ovrin::boxproof
