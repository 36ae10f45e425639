// The double-quoted, escaped form of a byte string, as the structure dump shows texts.
#pragma once

#include <string>
#include <string_view>

namespace ovrin::report {

// Decodes `text` as UTF-8 (RFC 3629) and returns it between double quotes with every
// non-printable character escaped; bytes that are not valid UTF-8 show as \xHH one by one.
std::string Quote(std::string_view text);

}  // namespace ovrin::report
