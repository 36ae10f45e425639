// Text that holds secrets (a secret file's lines, the coordinates to prove): kept in memory that
// is wiped when the text grows or is dropped, and read from files without any other copy.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "ovrin/error.hpp"

namespace ovrin::tool {

class SecretText {
 public:
  SecretText() = default;
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  void Append(std::string_view text);
  // Appends the text and wipes it where it was.
  void Take(std::string& text);
  [[nodiscard]] std::string_view View() const { return {data_.get(), size_}; }
  [[nodiscard]] bool Empty() const { return size_ == 0; }
  void Clear();

 private:
  void Reserve(std::size_t capacity);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Wipes the characters of `text` (its whole capacity) and empties it.
void Wipe(std::string& text);

// All of `fd` (not closed here) up to `limit` bytes, named `name` in messages.
[[nodiscard]] Result<SecretText> ReadSecretText(int fd, const std::string& name, std::size_t limit);
// All of the file at `path`, or of standard input for "-".
[[nodiscard]] Result<SecretText> ReadSecretFile(const std::string& path, std::size_t limit);

// The lines of `text` without their line breaks (nor a carriage return before one); a last line
// without a line break counts too.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : rest_(text) {}
  // False at the end.
  bool Next(std::string_view& line);
  [[nodiscard]] std::uint64_t Number() const { return number_; }

 private:
  std::string_view rest_;
  std::uint64_t number_ = 0;
};

}  // namespace ovrin::tool
