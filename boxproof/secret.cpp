#include "ovrin/boxproof/secret.hpp"

#include <sodium.h>

#include <optional>
#include <utility>

#include "boxproof/digits.hpp"
#include "boxproof/internal.hpp"
#include "ovrin/platform/ristretto255.hpp"
#include "platform/ct.hpp"
#include "platform/wiped.hpp"

namespace ovrin::boxproof {
namespace {

constexpr std::string_view kHead = R"({"version":1,"kind":"box-secret","publicKey":")";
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
using KeyBytes = Wiped<std::array<std::uint8_t, 32>>;

}  // namespace

void Secret::AppendLine(SecretText& out) const {
  out.Append(kHead);
  AppendHex(out, publicKey);
  out.Append(kSecretKey);
  AppendHex(out, secretKey.Bytes());
  out.Append(kOpening);
  std::string opened = opening.Serialize();
  out.Take(opened);
  out.Append("}\n");
}

Result<Secret> Secret::Parse(std::string_view line) {
  Secret secret;
  KeyBytes key;
  if (!TakeLiteral(line, kHead) || !TakeHex32(line, secret.publicKey) ||
      !TakeLiteral(line, kSecretKey) || !TakeHex32(line, key) || !TakeLiteral(line, kOpening) ||
      !line.ends_with('}')) {
    return Fail(
        "not a secret line of version 1 ("
        R"({"version":1,"kind":"box-secret",...})"
        ")");
  }
  line.remove_suffix(1);
  auto opening = Opening::Parse(line);
  if (!opening) return Wrap("opening", opening.error().ToError());
  if (auto blindings = opening->GetBlindings(); !blindings) {
    return Wrap("opening", blindings.error().ToError());
  }
  secret.opening = *opening;
  auto scalar = ristretto255::Group().CanonicalScalar(key);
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
                     {proved->key.publicKey, proved->key.secretKey, proved->opening}};
}

}  // namespace ovrin::boxproof
