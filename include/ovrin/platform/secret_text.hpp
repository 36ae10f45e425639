// Text that holds secrets (a secret file's lines, the coordinates to prove): kept in memory that
// is wiped when the text grows or is dropped, read from files without any other copy, and
// written to a new private file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ovrin/error.hpp"

namespace ovrin {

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

// A file for secrets: created new with mode 0600 (never over an existing file, nor through a
// symbolic link), and removed again when dropped unless kept, so that a run that fails leaves
// none behind.
class SecretFile {
 public:
  // "PATH already exists; a secret file is never replaced" when it does.
  [[nodiscard]] static Result<SecretFile> Create(const std::string& path);

  SecretFile(SecretFile&& other) noexcept;
  SecretFile& operator=(SecretFile&&) = delete;
  SecretFile(const SecretFile&) = delete;
  SecretFile& operator=(const SecretFile&) = delete;
  // Removes the file unless kept: only the one made here, not one that took its name since.
  ~SecretFile();

  // Appends the text; it is on the disk, and the file's name with it, before this returns. On an
  // error none of the text is left in the file, which holds what it held before.
  [[nodiscard]] Status WriteDurably(std::string_view text) const;
  void Keep() { kept_ = true; }

 private:
  SecretFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_ = -1;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  bool kept_ = false;
  mutable bool syncedDirectory_ = false;
};

}  // namespace ovrin
