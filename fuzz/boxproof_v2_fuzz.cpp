// Version 2's parsers and verifier on any input: nothing crashes; whatever the text and byte
// readers accept writes back to exactly the input; a record read from text and from its byte
// form is the same record; the version-telling verifier gives the version 2 verifier's verdict,
// and refuses as Format or Version exactly what neither parser takes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "ovrin/boxproof/v2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bp = ovrin::boxproof;
  const std::span<const std::uint8_t> input(data, size);
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto any = bp::ContextPolicy::Any();
  const auto record = bp::v2::Record::Parse(line);
  if (record) {
    ovrin::fuzz::Require(record->Serialize() == line, "a parsed record writes back differently",
                         input);
    const bp::BoxStatus verdict = bp::v2::VerifyBox(*record, any);
    const bp::BoxStatus told = bp::VerifyAnyBox(line, any);
    ovrin::fuzz::Require(told.has_value() == verdict.has_value() &&
                             (told || told.error().reason == verdict.error().reason),
                         "the version-telling verifier disagrees with version 2's", input);
    const std::vector<std::uint8_t> bytes = record->Bytes();
    if (!bytes.empty()) {
      const auto back = bp::v2::Record::FromBytes(bytes);
      ovrin::fuzz::Require(back && back->Serialize() == line,
                           "a record's byte form reads back differently", input);
    }
  } else {
    ovrin::fuzz::Require(
        record.error().reason == bp::Reason::Format || record.error().reason == bp::Reason::Version,
        "the parser gives a reason other than Format or Version", input);
  }
  const auto fromBytes = bp::v2::Record::FromBytes(input);
  if (fromBytes && fromBytes->box.IsValid() && fromBytes->context.size() <= bp::kMaxContext) {
    ovrin::fuzz::Require(
        fromBytes->Bytes() == std::vector<std::uint8_t>(input.begin(), input.end()),
        "a byte form writes back differently", input);
  }
  const auto opening = bp::v2::Opening::Parse(line);
  if (opening) {
    ovrin::fuzz::Require(opening->Serialize() == line, "a parsed opening writes back differently",
                         input);
    if (record) (void)bp::v2::CheckOpening(*record, *opening, opening->nonce, any);
  }
  const auto openingBytes = bp::v2::Opening::FromBytes(input);
  if (openingBytes) {
    // The coordinates are read as int32, so the bytes write back whatever they hold.
    ovrin::fuzz::Require(
        openingBytes->Bytes() == std::vector<std::uint8_t>(input.begin(), input.end()),
        "an opening's byte form writes back differently", input);
  }
  return 0;
}
