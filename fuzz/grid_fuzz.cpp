// The grid cell of any three doubles (lat, lon, precision; 24 bytes in host order): an error
// exactly when precision is not greater than zero, two indices otherwise; the mirrored coordinate
// gives the negated cell wherever nothing saturated; and both byte forms spell the two indices.
// The sanitizers of the fuzz build watch the conversion to integers for undefined behaviour.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_check.hpp"
#include "ovrin/common/latlon.hpp"

namespace {

using Pair = std::array<std::int64_t, 2>;

// "[a<sep>b]" with both in the shortest decimal form; nullopt for anything else.
std::optional<Pair> ParsePair(std::string_view text, char separator) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  const char* const end = text.data() + text.size() - 1;
  Pair pair{};
  const char* at = text.data() + 1;
  for (std::size_t k = 0; k < 2; ++k) {
    const char* const start = at;
    const auto [ptr, ec] = std::from_chars(at, end, pair.at(k));
    if (ec != std::errc() || ptr == start) return std::nullopt;
    // Only the canonical spelling: no sign on zero, no "+", no leading zeros.
    const std::string_view digits(start, static_cast<std::size_t>(ptr - start));
    if (digits != std::to_string(pair.at(k))) return std::nullopt;
    at = ptr;
    if (k == 0) {
      if (at == end || *at != separator) return std::nullopt;
      ++at;
    }
  }
  if (at != end) return std::nullopt;
  return pair;
}

// The cell's indices when there are exactly two.
std::optional<Pair> TwoIndices(const ovrin::SafeLatitudeLongitude& cell) {
  if (!cell.indices.has_value() || cell.indices->size() != 2) return std::nullopt;
  return Pair{cell.indices->at(0), cell.indices->at(1)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ovrin::fuzz::Require;
  using ovrin::fuzz::Violated;
  std::array<double, 3> values{};
  if (size != sizeof values) return 0;
  std::memcpy(values.data(), data, sizeof values);
  const auto [lat, lon, precision] = values;
  const std::span<const std::uint8_t> input(data, size);

  const auto cell = ovrin::ConvertToPrecisionGrid(lat, lon, precision);
  const bool refused = !(precision > 0);
  Require(cell.has_value() != refused, "error iff precision is not greater than zero", input);
  if (refused) {
    Require(cell.error().message == "precision must be greater than zero", "error message", input);
    return 0;
  }
  const std::optional<Pair> indices = TwoIndices(*cell);
  if (!indices) Violated("not two indices", input);

  const auto json = cell->Bytes();
  if (!json) Violated("Bytes failed: " + json.error().message, input);
  Require(ParsePair(*json, ',') == indices, "Bytes does not spell the indices", input);
  Require(ParsePair(cell->Text(), ' ') == indices, "Text does not spell the indices", input);

  const auto mirror = ovrin::ConvertToPrecisionGrid(-lat, -lon, precision);
  if (!mirror) Violated("mirrored coordinate refused", input);
  const std::optional<Pair> mirrored = TwoIndices(*mirror);
  if (!mirrored) Violated("mirrored coordinate does not give two indices", input);
  constexpr std::int64_t kSaturated = std::numeric_limits<std::int64_t>::min();
  for (std::size_t k = 0; k < 2; ++k) {
    if (indices->at(k) == kSaturated || mirrored->at(k) == kSaturated) continue;
    if (mirrored->at(k) != -indices->at(k)) {
      Violated("mirror index " + std::to_string(k) + ": " + std::to_string(indices->at(k)) +
                   " and " + std::to_string(mirrored->at(k)),
               input);
    }
  }
  return 0;
}
