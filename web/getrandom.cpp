// getrandom(2) for the web build: emscripten's C library declares it but has only getentropy,
// which draws from the browser's or Node.js's cryptographic source. The library's random source
// (platform/random.cpp) reads through getrandom, for the weights of a batch of version 2 records.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" ssize_t getrandom(void* buffer, std::size_t size, unsigned /*flags*/) {
  // getentropy gives at most 256 bytes a call.
  constexpr std::size_t kMostAtOnce = 256;
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (std::size_t done = 0; done < size;) {
    const std::size_t part = std::min(kMostAtOnce, size - done);
    if (getentropy(out + done, part) != 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += part;
  }
  return static_cast<ssize_t>(size);
}
