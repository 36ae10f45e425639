#include <ovrin/ovrin.hpp>

#include <cstdio>

int main() {
  auto address = ovrin::GenerateAddress(37.8199, -122.4783, 256);
  if (!address) {
    std::fprintf(stderr, "%s\n", address.error().message.c_str());
    return 1;
  }
  std::printf("public key %s, proof %s\n", ovrin::report::HexBytes(address->PublicKey).c_str(),
              address->ZKPProof.c_str());
  return 0;
}
