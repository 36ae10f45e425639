// How the system source reads the operating system's bytes: each reader fills the whole buffer
// through one kind of call, and the source falls back from the first reader to the second. The
// rules are kept apart from the calls themselves so that they can be tried on calls that
// misbehave as a filter or an interposed library can make the real ones misbehave.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "ovrin/error.hpp"

namespace ovrin::random::detail {

// Why a reader stopped short, besides an errno value: a call that reported success and gave no
// bytes (retrying it could only spin), or one that claimed more bytes than it was asked for.
inline constexpr int kNoBytes = -1;
inline constexpr int kTooManyBytes = -2;

// The failure in words: the errno value's text, or what the call did wrong.
[[nodiscard]] std::string Describe(int failure);

// Fills all of `out` through `call(data, size)`, which behaves as read(2) does: the number of
// bytes written to data, or -1 with errno set. Interrupted calls and short reads are retried.
// Returns 0 once `out` is full; else an errno value, kNoBytes or kTooManyBytes. A failure that
// leaves errno at 0 counts as EIO, so that it can never pass for success.
template <class Call>
[[nodiscard]] int ReadFully(Call&& call, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t wanted = out.size() - done;
    errno = 0;
    const ssize_t n = call(out.data() + done, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (n == 0) return kNoBytes;
    if (static_cast<std::size_t>(n) > wanted) return kTooManyBytes;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The system source's rule: `getrandom(out)` and, should it fail, `urandom(out)`, each a reader
// that returns what ReadFully does. When both fail the error names both failures.
template <class Getrandom, class Urandom>
[[nodiscard]] Status FillFromEither(Getrandom&& getrandom, Urandom&& urandom,
                                    std::span<std::uint8_t> out) {
  const int first = getrandom(out);
  if (first == 0) return {};
  // getrandom(2) may be missing (old kernels) or refused (seccomp filters).
  const int second = urandom(out);
  if (second == 0) return {};
  return Fail("random source failed: getrandom: " + Describe(first) +
              "; /dev/urandom: " + Describe(second));
}

}  // namespace ovrin::random::detail
