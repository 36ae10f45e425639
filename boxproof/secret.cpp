#include "ovrin/boxproof/secret.hpp"

#include <sodium.h>

#include <optional>
#include <utility>

#include "boxproof/internal.hpp"
#include "ovrin/platform/ristretto255.hpp"

namespace ovrin::boxproof {
namespace {

constexpr std::string_view kHead = R"({"version":1,"kind":"box-secret","publicKey":")";
constexpr std::string_view kSecretKey = R"(","secretKey":")";
constexpr std::string_view kOpening = R"(","opening":)";
constexpr std::size_t kHex32 = 64;

void AppendHex(SecretText& out, const std::array<std::uint8_t, 32>& bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  char hex[kHex32];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  out.Append({hex, sizeof hex});
  sodium_memzero(hex, sizeof hex);
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 64 lower-case hexadecimal digits at the front of `text`, consumed.
bool TakeHex32(std::string_view& text, std::array<std::uint8_t, 32>& out) {
  if (text.size() < kHex32) return false;
  bool ok = true;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = Nibble(text[2 * i]);
    const int lo = Nibble(text[2 * i + 1]);
    ok &= hi >= 0 && lo >= 0;
    out[i] = static_cast<std::uint8_t>((hi << 4) | (lo & 15));
  }
  text.remove_prefix(kHex32);
  return ok;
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
      !TakeLiteral(line, kSecretKey) || !TakeHex32(line, key.bytes) ||
      !TakeLiteral(line, kOpening) || !line.ends_with('}')) {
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
  auto scalar = ristretto255::Group().CanonicalScalar(key.bytes);
  if (!scalar || scalar->IsZero()) return Fail("the secret key is not a scalar below the order");
  secret.secretKey = *scalar;
  if (ed25519::Group().BaseMul(secret.secretKey).Bytes() != secret.publicKey) {
    return Fail("the secret key is not the public key's");
  }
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
