#include "ovrin/report/report.hpp"

#include <cstring>

#include "ovrin/platform/write_all.hpp"
#include "ovrin/report/dump.hpp"
#include "ovrin/report/log.hpp"

namespace ovrin::report {

std::string HexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0f];
  }
  return hex;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  return HexBytes({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

int Report(const Result<AddressInfo>& address, int out) {
  if (!address) {
    Log(address.error().message);
    return 1;
  }
  // One unbuffered write: the whole report is out before the log line starts.
  std::string text(kSuccessLine);
  text += Dump(&*address);
  if (int err = WriteAll(out, text); err != 0) {
    Log(std::string("failed to write the report to standard output: ") + std::strerror(err));
    return 1;
  }
  Log(HexBytes(address->PublicKey));
  return 0;
}

}  // namespace ovrin::report
