// The record and opening parsers and the verifier on any line: nothing crashes; whatever a
// parser accepts writes back to exactly the input (one byte form per record); the verifier
// refuses a line as "Format" exactly when the parser does, and a parsed record the same way as
// its line.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "ovrin/boxproof/boxproof.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bp = ovrin::boxproof;
  const std::span<const std::uint8_t> input(data, size);
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto record = bp::Record::Parse(line);
  const bp::BoxStatus verdict = bp::VerifyBox(line);
  if (record) {
    ovrin::fuzz::Require(record->Serialize() == line, "a parsed record writes back differently",
                         input);
    const bp::BoxStatus again = bp::VerifyBox(*record);
    ovrin::fuzz::Require(again.has_value() == verdict.has_value() &&
                             (again || again.error().reason == verdict.error().reason),
                         "the record and its line get different verdicts", input);
  } else {
    ovrin::fuzz::Require(!verdict && verdict.error().reason == record.error().reason,
                         "the verifier and the parser disagree on a line", input);
    ovrin::fuzz::Require(
        record.error().reason == bp::Reason::Format || record.error().reason == bp::Reason::Version,
        "the parser gives a reason other than Format or Version", input);
  }
  const auto opening = bp::Opening::Parse(line);
  if (opening) {
    ovrin::fuzz::Require(opening->Serialize() == line, "a parsed opening writes back differently",
                         input);
    if (record) (void)bp::CheckOpening(*record, *opening);
  }
  return 0;
}
