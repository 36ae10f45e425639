// The program's report of one generated address.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ovrin/common/address.hpp"
#include "ovrin/error.hpp"

namespace ovrin::report {

inline constexpr std::string_view kSuccessLine =
    "Successfully generated a valid NetworkAddress with ZKP.\n";

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string HexBytes(std::string_view bytes);
std::string HexBytes(std::span<const std::uint8_t> bytes);

// Writes the success line and the dump of the record to `out`, then logs the public key in
// hexadecimal to standard error. An error result, or a report that could not be written in
// full, is logged instead and gives exit status 1; a delivered report gives 0.
int Report(const Result<AddressInfo>& address, int out = STDOUT_FILENO);

}  // namespace ovrin::report
