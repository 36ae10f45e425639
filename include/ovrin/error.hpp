// Error values: one message text and nothing else. Nothing in the library throws.
#pragma once

#include <version>

// libstdc++ 12 declares std::expected only for a compiler that reports C++20 concepts in full;
// clang 16 implements what it needs but still reports the older value. The CMake target gives
// such a consumer -U__cpp_concepts -D__cpp_concepts=202002L; without CMake it passes them itself.
#if defined(__GLIBCXX__) && defined(__clang__) && !defined(__apple_build_version__) && \
    __clang_major__ < 17 && defined(__cpp_concepts) && __cpp_concepts < 202002L
#error "clang 16 needs -U__cpp_concepts -D__cpp_concepts=202002L for libstdc++'s std::expected"
#endif

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace ovrin {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// "phrase: inner message"; of the inner error only its text survives.
inline std::unexpected<Error> Wrap(std::string_view phrase, const Error& inner) {
  std::string message;
  message.reserve(phrase.size() + 2 + inner.message.size());
  message.append(phrase).append(": ").append(inner.message);
  return std::unexpected(Error{std::move(message)});
}

}  // namespace ovrin
