// Preloaded into the program to fail its random source at a chosen point. A call of the source
// is a call of getrandom or getentropy, or a read of /dev/urandom. The first OVRIN_SHIM_BUDGET
// calls succeed and every later one fails (EIO); once one has failed, /dev/urandom cannot be
// opened either (EACCES), so the fallback to the device fails alike. Without the variable every
// call succeeds.
//
// OVRIN_SHIM_COUNT names a file that holds the number of calls made so far, rewritten at each
// call, so that it survives a fatal stop, which runs no exit handler. OVRIN_SHIM_SEED makes the
// calls that succeed deliver a fixed stream instead of the operating system's bytes, so that runs
// with the same seed make the same draws. OVRIN_SHIM_NO_GETRANDOM makes getrandom and getentropy
// unavailable (ENOSYS, not counted as calls), so every draw goes to the device. Calls may come
// from many threads at once: they take turns, so each is counted once and served its own bytes.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

template <class Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

struct Settings {
  bool limited = false;
  unsigned long budget = 0;  // NOLINT(google-runtime-int): strtoul's type
  const char* countFile = nullptr;
  bool seeded = false;
  std::uint64_t state = 0;
  bool noGetrandom = false;
};

Settings& Get() {
  static Settings settings = [] {
    Settings s;
    if (const char* budget = std::getenv("OVRIN_SHIM_BUDGET")) {
      s.limited = true;
      s.budget = std::strtoul(budget, nullptr, 10);
    }
    s.countFile = std::getenv("OVRIN_SHIM_COUNT");
    if (const char* seed = std::getenv("OVRIN_SHIM_SEED")) {
      s.seeded = true;
      s.state = std::strtoull(seed, nullptr, 10);
    }
    s.noGetrandom = std::getenv("OVRIN_SHIM_NO_GETRANDOM") != nullptr;
    return s;
  }();
  return settings;
}

// The shim's state, under `state`: the calls so far, whether one has failed, and which open
// descriptors are the device's (several threads may each have it open).
std::mutex state;
unsigned long calls = 0;  // NOLINT(google-runtime-int)
bool failed = false;
constexpr int kDescriptors = 4096;
std::array<bool, kDescriptors> device{};

bool IsDeviceFd(int fd) {
  return fd >= 0 && fd < kDescriptors && device[static_cast<std::size_t>(fd)];
}

void WriteCount() {
  const char* path = Get().countFile;
  if (path == nullptr) return;
  const int fd = Next<int (*)(const char*, int, ...)>("open")(
      path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%lu\n", calls);
  (void)!::write(fd, text, static_cast<std::size_t>(length));
  Next<int (*)(int)>("close")(fd);
}

// One more call of the source: whether it may succeed. Called with `state` held.
bool Admit() {
  ++calls;
  WriteCount();
  if (Get().limited && calls > Get().budget) failed = true;
  return !failed;
}

// splitmix64, one byte of each output.
void FillSeeded(void* buffer, std::size_t length) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (std::size_t i = 0; i < length; ++i) {
    std::uint64_t z = (Get().state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    bytes[i] = static_cast<unsigned char>(z ^ (z >> 31));
  }
}

bool IsDevice(const char* path) {
  return path != nullptr && std::strcmp(path, "/dev/urandom") == 0;
}

mode_t ModeArg(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// The device is refused once the budget is spent; any other open is `realOpen`, whose result is
// remembered when it is the device's.
template <class RealOpen>
int OpenOrRefuse(const char* path, RealOpen realOpen) {
  if (!IsDevice(path)) return realOpen();
  const std::lock_guard lock(state);
  if (failed) {
    errno = EACCES;
    return -1;
  }
  const int fd = realOpen();
  if (fd >= 0 && fd < kDescriptors) device[static_cast<std::size_t>(fd)] = true;
  return fd;
}

}  // namespace

extern "C" {

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  if (Get().noGetrandom) {
    errno = ENOSYS;
    return -1;
  }
  const std::lock_guard lock(state);
  if (!Admit()) {
    errno = EIO;
    return -1;
  }
  if (Get().seeded) {
    FillSeeded(buffer, length);
    return static_cast<ssize_t>(length);
  }
  return Next<ssize_t (*)(void*, size_t, unsigned int)>("getrandom")(buffer, length, flags);
}

int getentropy(void* buffer, size_t length) {
  const ssize_t n = getrandom(buffer, length, 0);
  return n == static_cast<ssize_t>(length) ? 0 : -1;
}

ssize_t read(int fd, void* buffer, size_t count) {
  {
    const std::lock_guard lock(state);
    if (IsDeviceFd(fd)) {
      if (!Admit()) {
        errno = EIO;
        return -1;
      }
      if (Get().seeded) {
        FillSeeded(buffer, count);
        return static_cast<ssize_t>(count);
      }
    }
  }
  return Next<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, count);
}

int close(int fd) {
  {
    const std::lock_guard lock(state);
    if (IsDeviceFd(fd)) device[static_cast<std::size_t>(fd)] = false;
  }
  return Next<int (*)(int)>("close")(fd);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  return OpenOrRefuse(
      path, [&] { return Next<int (*)(const char*, int, ...)>("open")(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  return OpenOrRefuse(
      path, [&] { return Next<int (*)(const char*, int, ...)>("open64")(path, flags, mode); });
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  return OpenOrRefuse(path, [&] {
    return Next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
  });
}

}  // extern "C"
