// The structure dump of an exported address record.
#pragma once

#include <string>

#include "ovrin/common/address.hpp"

namespace ovrin::report {

// The five lines (each ended by a newline) describing `*info`, with the record's address in
// the first; a null pointer gives the single line "(*common.AddressInfo)(<nil>)".
std::string Dump(const AddressInfo* info);

}  // namespace ovrin::report
