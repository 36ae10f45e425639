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
//
// A version 2 record's secret line also holds the record, which its openings name, and in place
// of an opening the witness that they reveal:
//
//   {"version":2,"kind":"box-secret","publicKey":"<64 hex>","secretKey":"<64 hex>",
//    "record":<the record's line>,"witness":{"lat":..,"lon":..,"latBlinding":"<64 hex>",
//    "lonBlinding":"<64 hex>"}}
//
// Files of both versions' lines are read alike, so a file written before version 2 reads as it
// did.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovrin/boxproof/boxproof.hpp"
#include "ovrin/boxproof/v2.hpp"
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
  // Version 1: the record's opening. Version 2: the witness, the position as proved and the
  // blindings, in the same fields (an opening of version 1 is never made of it).
  Opening opening;
  // Version 2 only: the record that the openings name.
  std::optional<v2::Record> record;

  [[nodiscard]] int Version() const { return record ? 2 : 1; }
  // The witness of a version 2 secret, for v2::Open; Scalar when a blinding is not canonical
  // (never for a line that Parse read).
  [[nodiscard]] BoxResult<v2::Witness> Witness() const;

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
