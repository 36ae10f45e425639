#include "tool/output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace ovrin::tool {
namespace {

// The temporary files that a signal which ends the tool removes first: fixed buffers that the
// handler reads without allocating, each in use while its flag is set.
constexpr std::size_t kSlots = 4;
std::array<std::array<char, PATH_MAX>, kSlots> temporaries{};
std::array<std::atomic<bool>, kSlots> used{};

extern "C" void RemoveTemporaries(int signal) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (used.at(i).load()) (void)::unlink(temporaries.at(i).data());
  }
  (void)std::signal(signal, SIG_DFL);
  (void)std::raise(signal);
}

int Remember(const std::string& path) {
  static const bool installed = [] {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) (void)std::signal(signal, RemoveTemporaries);
    return true;
  }();
  (void)installed;
  if (path.size() >= PATH_MAX) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (used.at(i).load()) continue;
    std::memcpy(temporaries.at(i).data(), path.c_str(), path.size() + 1);
    used.at(i).store(true);
    return static_cast<int>(i);
  }
  return -1;
}

void Forget(int slot) {
  if (slot >= 0) used.at(static_cast<std::size_t>(slot)).store(false);
}

std::unexpected<Error> Refused(std::string_view what, const std::string& path) {
  std::string message(what);
  message.append(" ").append(path).append(": ").append(std::strerror(errno));
  return std::unexpected(Error{std::move(message)});
}

// A temporary file older than this that no run holds is left over from one that was killed
// outright (SIGKILL, a power cut); a younger one may be another run's, not yet locked.
constexpr std::time_t kStaleSeconds = 10;

// Removes the temporary files of `base` in `directory` that runs ended without removing: each
// run holds a lock on its own until it ends.
void RemoveStale(const std::string& directory, const std::string& base) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return;
  const std::string prefix = "." + base + ".";
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    const std::string path = directory + std::string(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        now - status.st_mtime > kStaleSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      (void)::unlink(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

Status NotTheInput(const std::string& input, const std::string& output, std::string_view option) {
  if (input == "-" || output == "-") return {};
  struct stat in {
  }, out{};
  if (::stat(input.c_str(), &in) != 0 || ::stat(output.c_str(), &out) != 0) return {};
  if (!S_ISREG(in.st_mode) || in.st_dev != out.st_dev || in.st_ino != out.st_ino) return {};
  return Fail(std::string(option) + ": " + output + " is the input file; write elsewhere");
}

Result<OutputFile> OutputFile::Open(const std::string& path, bool secret) {
  if (path == "-") return OutputFile(STDOUT_FILENO, "standard output");
  struct stat status {};
  const bool exists = ::stat(path.c_str(), &status) == 0;
  if (exists && !S_ISREG(status.st_mode)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Refused("cannot open", path);
    return OutputFile(fd, path);
  }
  std::string target = path;
  if (exists) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
    }
  }
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  RemoveStale(directory, base);
  std::string temporary = directory + "." + base + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Refused("cannot create a file beside", path);
  (void)::flock(fd, LOCK_EX | LOCK_NB);  // held until the run ends, however it ends
  OutputFile file(fd, path);
  file.temporary_ = temporary;
  file.target_ = target;
  file.slot_ = Remember(temporary);
  // The mode of the file it replaces, or of a new file under the umask; the owner, where the
  // tool may keep it.
  mode_t mode = 0;
  if (secret) {
    mode = S_IRUSR | S_IWUSR;
  } else if (exists) {
    mode = status.st_mode & 07777;
    (void)::fchown(fd, status.st_uid, status.st_gid);
  } else {
    const mode_t mask = ::umask(0);
    (void)::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) return Refused("cannot set the mode of a file beside", path);
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, std::nullopt)),
      target_(std::move(other.target_)),
      slot_(std::exchange(other.slot_, -1)) {}

OutputFile::~OutputFile() {
  if (temporary_) (void)::unlink(temporary_->c_str());
  Forget(slot_);
  if (fd_ > STDERR_FILENO) ::close(fd_);
}

Status OutputFile::Commit() {
  if (!temporary_) return {};
  if (::fsync(fd_) != 0) return Refused("cannot write to", name_);
  if (::rename(temporary_->c_str(), target_.c_str()) != 0) return Refused("cannot replace", name_);
  temporary_.reset();
  Forget(std::exchange(slot_, -1));
  return {};
}

}  // namespace ovrin::tool
