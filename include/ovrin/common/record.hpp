// The exported address as text: the JSON line the tool writes, its strict reading, and the shape
// every record has.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ovrin/common/address.hpp"
#include "ovrin/error.hpp"

namespace ovrin {

// The record's JSON keys, in the order it is written: PublicKey, LocationCommitment, ZKPProof.
inline constexpr std::string_view kRecordKeys[] = {"publicKey", "locationCommitment", "zkpProof"};

// The longest half of the proof text: a value below a prime of kMaxProofBits bits.
inline constexpr std::size_t kMaxProofDigits = kMaxProofBits / 4;

// Two 32-byte encodings (whether they are points is CheckAddress's question) and the proof text
// "r|P", each half 1 to kMaxProofDigits hexadecimal digits of either case. Refused as
// "public key: expected 32 bytes, got 31", "location commitment: ..." or "zkp proof: ...".
[[nodiscard]] Status ValidateRecord(const AddressInfo& info);

// {"publicKey":"<64 hex>","locationCommitment":"<64 hex>","zkpProof":"<r>|<P>"} without a line
// break: the record's declared keys in its order, the encodings in lower-case hexadecimal, the
// proof text as it is (as a JSON string: quotes, backslashes and control characters escaped).
[[nodiscard]] std::string RecordJson(const AddressInfo& info);

// One JSON object, blanks around it allowed, with the strings "publicKey" and
// "locationCommitment" (64 hexadecimal digits each, either case) and "zkpProof" as
// ValidateRecord takes it; other keys are ignored, but no key may appear twice. The proof text
// is kept as it is written. Errors name the key or the place: "publicKey: expected 64
// hexadecimal digits, got 62", "not a JSON object: parse error at line 1, column 9: ...".
[[nodiscard]] Result<AddressInfo> ParseRecordJson(std::string_view text);

}  // namespace ovrin
