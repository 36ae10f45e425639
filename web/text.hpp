// What the web build's bindings write their answers with: JSON text, made without a library for
// it, which the page would carry.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ovrin::web {

// What the last call of a binding returns, kept until the next; ovrin_web_forget wipes it.
inline std::string result;

inline std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0f];
  }
  return hex;
}

inline std::string Hex(std::string_view bytes) {
  return Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A JSON string of text that may hold bytes that are not UTF-8: those are written as U+FFFD, as
// the tool writes them.
inline std::string Quote(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string quoted = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = bytes[i];
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\') {
        quoted.append(1, '\\').append(1, static_cast<char>(byte));
      } else if (byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t') {
        quoted.append(1, '\\').append(
            1, "bfnrt"[std::string_view("\b\f\n\r\t").find(static_cast<char>(byte))]);
      } else if (byte < 0x20) {
        quoted.append("\\u00").append(1, kDigits[byte >> 4]).append(1, kDigits[byte & 0x0f]);
      } else {
        quoted.push_back(static_cast<char>(byte));
      }
      ++i;
      continue;
    }
    // The length of a well-formed sequence starting here, 0 for none.
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    if (byte >= 0xc2 && byte <= 0xdf) {
      length = 2;
    } else if (byte >= 0xe0 && byte <= 0xef) {
      length = 3;
      lowest = 0x800;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
      length = 4;
      lowest = 0x10000;
    }
    std::uint32_t code = byte & (0x7f >> length);
    std::size_t taken = 1;
    while (length > 0 && taken < length && i + taken < text.size() &&
           (bytes[i + taken] & 0xc0) == 0x80) {
      code = (code << 6) | (bytes[i + taken] & 0x3f);
      ++taken;
    }
    const bool good = length > 0 && taken == length && code >= lowest && code <= 0x10ffff &&
                      !(code >= 0xd800 && code <= 0xdfff);
    if (good) {
      quoted.append(text.substr(i, length));
      i += length;
    } else {
      quoted.append("\xef\xbf\xbd");
      i += std::max<std::size_t>(taken, 1);
    }
  }
  return quoted.append("\"");
}

// A double's 64 bits as 16 hexadecimal digits, most significant first.
inline std::string Bits(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  std::string hex(16, '0');
  for (int i = 15, shift = 0; i >= 0; --i, shift += 4)
    hex[static_cast<std::size_t>(i)] = "0123456789abcdef"[(bits >> shift) & 0xf];
  return hex;
}

}  // namespace ovrin::web
