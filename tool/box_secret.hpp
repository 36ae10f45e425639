// The holder's secret file of the location box proofs: one line for each record that `prove`
// made, in the records' order,
//
//   {"version":1,"kind":"box-secret","publicKey":"<64 hex>","secretKey":"<64 hex>",
//    "opening":{"version":1,"kind":"box-opening","lat":..,"lon":..,"latBlinding":"<64 hex>",
//    "lonBlinding":"<64 hex>"}}
//
// (on one line, without blanks): the record's public key, its private scalar (little-endian,
// below the group order, not zero) and the record's opening exactly as `open` writes it. Like
// the record, the line has one byte form: the reader takes what the writer writes and nothing
// else, and checks that the key gives the public key.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ovrin/boxproof/boxproof.hpp"
#include "ovrin/error.hpp"
#include "ovrin/platform/ed25519.hpp"
#include "tool/secret_text.hpp"

namespace ovrin::tool {

// The secret files that a run writes and reads are kept below this size.
inline constexpr std::size_t kMaxSecretFile = std::size_t{256} << 20;

struct BoxSecret {
  std::array<std::uint8_t, 32> publicKey{};
  ed25519::Scalar secretKey;
  boxproof::Opening opening;

  // Appends the line and its line feed.
  void AppendLine(SecretText& out) const;
  [[nodiscard]] static Result<BoxSecret> Parse(std::string_view line);
};

// Every line of a secret file, in order; "FILE, line N: ..." when one is not a secret line, and
// an error for a file without any.
[[nodiscard]] Result<std::vector<BoxSecret>> ReadBoxSecrets(const std::string& path);

}  // namespace ovrin::tool
