// The record reader on any bytes: it accepts only what a JSON parser (nlohmann-json's, in full)
// reads as an object whose three record keys hold the record's texts; what it accepts passes
// ValidateRecord, and the line RecordJson writes for it reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "ovrin/common/record.hpp"
#include "ovrin/report/report.hpp"

namespace {

// The hexadecimal of `bytes` equals `text` but for the case of its letters.
bool SameHex(const std::string& bytes, const std::string& text) {
  const std::string hex = ovrin::report::HexBytes(bytes);
  if (hex.size() != text.size()) return false;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'F' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != hex[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = ovrin::ParseRecordJson(text);
  if (!record) return 0;
  using ovrin::fuzz::Require;
  Require(ovrin::ValidateRecord(*record).has_value(), "an accepted record has the record's shape",
          input);
  const auto again = ovrin::ParseRecordJson(ovrin::RecordJson(*record));
  Require(again.has_value() && *again == *record, "RecordJson reads back to the same record",
          input);
  const nlohmann::json object = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  Require(object.is_object(), "an accepted text is a JSON object", input);
  const auto field = [&](const char* key) -> std::string {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  Require(SameHex(record->PublicKey, field("publicKey")) &&
              SameHex(record->LocationCommitment, field("locationCommitment")) &&
              record->ZKPProof == field("zkpProof"),
          "the record holds the object's texts", input);
  return 0;
}
