// The process's one source of randomness. Every random draw in the library goes through
// Current(), so tests can put a scripted or failing source in place of the operating system's.
#pragma once

#include <cstdint>
#include <span>

#include "ovrin/error.hpp"

namespace ovrin::random {

class Source {
 public:
  virtual ~Source() = default;
  // Fills all of `out` or reports why it could not.
  [[nodiscard]] virtual Status Fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's CSPRNG: getrandom(2), falling back to /dev/urandom where the call is
// unavailable, refused, or gives no bytes; a draw fails when both readers do.
Source& System();

// The source that draws use now: System() unless a replacement is installed.
Source& Current();

// Installs `source` (nullptr restores System()) and returns the one it replaces; meant for tests
// and for embedding programs that bring their own CSPRNG. Safe to call while other threads draw:
// a draw uses either the old or the new source, whole. The swap does not wait for draws in
// progress, so a replaced source must stay alive (and usable) until every draw that may have
// picked it up has returned, and a source that draws run on from several threads at once must
// make its own Fill safe for concurrent calls, as System() is.
Source* Replace(Source* source);

[[nodiscard]] inline Status Fill(std::span<std::uint8_t> out) { return Current().Fill(out); }

}  // namespace ovrin::random
