// The holder's side of the location box proofs: the secret of a record (its private key and its
// opening), and the secret file, one line for each record, in the records' order,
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
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovrin/boxproof/boxproof.hpp"
#include "ovrin/error.hpp"
#include "ovrin/platform/ed25519.hpp"
#include "ovrin/platform/secret_text.hpp"

namespace ovrin::boxproof {

// The secret files that a run writes and reads are kept below this size.
inline constexpr std::size_t kMaxSecretFile = std::size_t{256} << 20;

// Both the key and the opening are wiped when dropped.
struct Secret {
  std::array<std::uint8_t, 32> publicKey{};
  ed25519::Scalar secretKey;
  Opening opening;

  // Appends the line and its line feed.
  void AppendLine(SecretText& out) const;
  // One line without its line feed.
  [[nodiscard]] static Result<Secret> Parse(std::string_view line);
};

// Every line of a secret file ("-": standard input), in order; "FILE, line N: ..." when one is
// not a secret line, and an error for a file without any.
[[nodiscard]] Result<std::vector<Secret>> ReadSecrets(const std::string& path);

// A record and its secret: what the holder publishes, and what they keep.
struct HolderProof {
  Record record;
  Secret secret;
};

// ProveBox under the private key of `key`, an earlier secret (which links the records: they carry
// the same public key), or by default under a fresh key. A fresh key has never been used for
// anything else, such as an address whose commitment would give its cell away. All draws are
// random::Current()'s. The refusals are ProveBox's, and Random when the key cannot be drawn.
[[nodiscard]] BoxResult<HolderProof> ProveForHolder(const Position& position, const Box& box,
                                                    std::span<const std::uint8_t> context,
                                                    const Secret* key = nullptr);

}  // namespace ovrin::boxproof
