/*
 * Keeps secret text in buffers that are zeroed before they are released, reads it from a
 * descriptor or a path, and writes it to new files of mode 0600. Input passes through a stack
 * chunk into a growing buffer, up to a limit the caller sets. A created file is provisional: its
 * destructor deletes it unless kept_ is set, so a caller marks it as kept only after a durable
 * write has succeeded. A cursor splits text into lines as views, without copying them.
 */
#include "ovrin/platform/secret_text.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "ovrin/platform/write_all.hpp"

namespace ovrin {

// Size and capacity go to 0 with the pointer: a moved-from object that still claimed capacity
// would make Reserve skip the allocation and Append write to null.
SecretText::SecretText(SecretText&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    // Replacing data_ alone would free the old buffer with its secret still in it.
    Clear();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretText::~SecretText() { Clear(); }

void SecretText::Clear() {
  // Covers the whole capacity and must come before reset(). A plain memset just before a free may
  // be optimised away.
  if (data_) sodium_memzero(data_.get(), capacity_);
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

void SecretText::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // Doubling keeps many small appends linear: with 4096 held, a request for 4097 allocates 8192.
  capacity = std::max(capacity, 2 * capacity_);
  auto grown = std::make_unique<char[]>(capacity);
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  // Clear() sets size_ to 0, so it is saved first. The old buffer is wiped only once its bytes are
  // in the new one.
  const std::size_t size = size_;
  Clear();
  data_ = std::move(grown);
  size_ = size;
  capacity_ = capacity;
}

void SecretText::Append(std::string_view text) {
  Reserve(size_ + text.size());
  // An empty view may carry a null pointer, which memcpy must not get. A view into this object's
  // own buffer is not allowed, since Reserve may have freed it.
  if (!text.empty()) std::memcpy(data_.get() + size_, text.data(), text.size());
  size_ += text.size();
}

void SecretText::Take(std::string& text) {
  Append(text);
  Wipe(text);
}

void Wipe(std::string& text) {
  // The whole buffer, the short-string one included, is the string's own memory.
  text.resize(text.capacity());
  // The resize stays within the capacity, so it cannot move the text and leave an unwiped buffer
  // behind.
  sodium_memzero(text.data(), text.size());
  text.clear();
}

Result<SecretText> ReadSecretText(int fd, const std::string& name, std::size_t limit) {
  SecretText text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      sodium_memzero(chunk, sizeof chunk);
      return Fail("cannot read " + name + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    // Tested before the append, so exactly `limit` bytes still pass. The shift turns bytes into
    // MiB: 16777216 prints as 16.
    if (text.View().size() + static_cast<std::size_t>(n) > limit) {
      sodium_memzero(chunk, sizeof chunk);
      return Fail(name + " is larger than " + std::to_string(limit >> 20) + " MiB");
    }
    text.Append({chunk, static_cast<std::size_t>(n)});
  }
  sodium_memzero(chunk, sizeof chunk);
  return text;
}

Result<SecretText> ReadSecretFile(const std::string& path, std::size_t limit) {
  if (path == "-") return ReadSecretText(STDIN_FILENO, "standard input", limit);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open " + path + ": " + std::strerror(errno));
  auto text = ReadSecretText(fd, path, limit);
  ::close(fd);
  return text;
}

bool LineCursor::Next(std::string_view& line) {
  if (rest_.empty()) return false;
  // Without a line break find() gives npos, which min turns into the rest's length. "a\r\nb"
  // yields "a" and "b"; "a\n" yields one line, not a second empty one.
  const std::size_t end = std::min(rest_.find('\n'), rest_.size());
  line = rest_.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  rest_.remove_prefix(std::min(end + 1, rest_.size()));
  ++number_;
  return true;
}

namespace {

std::unexpected<Error> Failed(const char* what, const std::string& path, int error) {
  return Fail(std::string("cannot ") + what + " " + path + ": " + std::strerror(error));
}

}  // namespace

Result<SecretFile> SecretFile::Create(const std::string& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    if (errno == EEXIST) return Fail(path + " already exists; a secret file is never replaced");
    return Failed("create", path, errno);
  }
  SecretFile file(path, fd);
  // The mode is 0600 whatever the umask left of it.
  struct stat status {};
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ::fstat(fd, &status) != 0) {
    return Failed("set up", path, errno);
  }
  // Device and inode let the destructor delete only the file made here, not another that has since
  // taken its name.
  file.device_ = status.st_dev;
  file.inode_ = status.st_ino;
  return file;
}

// With fd_ at -1 the source's destructor neither closes nor deletes the file.
SecretFile::SecretFile(SecretFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      kept_(other.kept_),
      syncedDirectory_(other.syncedDirectory_) {}

SecretFile::~SecretFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  if (kept_) return;
  struct stat status {};
  if (::lstat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
}

Status SecretFile::WriteDurably(std::string_view text) const {
  // A line cut short by a full disk or a file size limit would make the whole file unreadable:
  // what did not go out whole is taken back, and the file ends with the last whole text.
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return Failed("write", path_, errno);
  // Takes errno as a value and returns it, since ftruncate and lseek may overwrite errno before
  // the message is built.
  const auto cutBack = [&](int error) {
    (void)::ftruncate(fd_, end);
    (void)::lseek(fd_, end, SEEK_SET);
    return error;
  };
  if (const int error = WriteAll(fd_, text); error != 0) {
    return Failed("write", path_, cutBack(error));
  }
  if (::fsync(fd_) != 0) return Failed("sync", path_, cutBack(errno));
  // A new file's name is stored in its directory, which therefore needs one sync of its own. A
  // bare name such as "a.txt" has an empty parent, hence ".".
  if (!syncedDirectory_) {
    std::filesystem::path directory = std::filesystem::path(path_).parent_path();
    if (directory.empty()) directory = ".";
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
    syncedDirectory_ = true;
  }
  return {};
}

}  // namespace ovrin
