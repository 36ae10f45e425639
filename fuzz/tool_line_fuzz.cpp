// Any line given to the tool's two line readers is either taken, within the ranges, or refused
// with a message that is short and printable however long or hostile the line: no control
// character or byte that is not UTF-8 reaches a terminal, and no field is echoed whole.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tool/input.hpp"
#include "tool/values.hpp"
#include "tool_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ovrin::fuzz::CheckMessage;
  using ovrin::fuzz::Require;
  const std::span<const std::uint8_t> input(data, size);
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  const auto coordinate = ovrin::tool::ParseCoordinateLine(line);
  if (!coordinate) {
    CheckMessage(coordinate.error().message, input);
  } else if (const std::optional<ovrin::Coordinate>& taken = *coordinate) {
    const auto [lat, lon] = *taken;
    Require(std::abs(lat) <= 90 && std::abs(lon) <= 180, "coordinate out of range", input);
  } else {
    Require(ovrin::tool::IsSkipped(line), "nothing taken from a line that is not skipped", input);
  }

  const auto record = ovrin::tool::ParseRecordLine(line);
  if (!record) {
    CheckMessage(record.error().message, input);
  } else if (const std::optional<ovrin::tool::RecordLine>& taken = *record) {
    Require(taken->publicKey.size() == 32 && taken->locationCommitment.size() == 32,
            "a record's encodings are 32 bytes each", input);
  }

  CheckMessage(ovrin::tool::Quoted(line), input);
  return 0;
}
