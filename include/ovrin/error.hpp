// Error values: one message text and nothing else. Nothing in the library throws.
#pragma once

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
