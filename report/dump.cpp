#include "ovrin/report/dump.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "ovrin/report/quote.hpp"

namespace ovrin::report {
namespace {

// A text field at depth 1: its name, the type annotation, the byte count unless it is empty,
// then the quoted value.
void AppendField(std::string& out, std::string_view name, const std::string& value) {
  out += ' ';
  out += name;
  out += ": (string) ";
  if (!value.empty()) {
    out += "(len=";
    out += std::to_string(value.size());
    out += ") ";
  }
  out += Quote(value);
}

}  // namespace

std::string Dump(const AddressInfo* info) {
  if (info == nullptr) return "(*common.AddressInfo)(<nil>)\n";
  // Two hex digits per byte always fit, so the conversion cannot fail.
  char address[2 * sizeof(std::uintptr_t)];
  const std::to_chars_result converted =
      std::to_chars(address, address + sizeof address, reinterpret_cast<std::uintptr_t>(info), 16);
  std::string out = "(*common.AddressInfo)(0x";
  out.append(address, converted.ptr);
  out += ")({\n";
  AppendField(out, "PublicKey", info->PublicKey);
  out += ",\n";
  AppendField(out, "LocationCommitment", info->LocationCommitment);
  out += ",\n";
  AppendField(out, "ZKPProof", info->ZKPProof);
  out += "\n})\n";
  return out;
}

}  // namespace ovrin::report
