// Preloaded into the program to take the operating system's random source away: getrandom and
// getentropy fail, and /dev/urandom cannot be opened. With OVRIN_SHIM_KEEP_URANDOM set, only the
// two calls fail, so the fallback to the device can be seen working. With OVRIN_SHIM_EMPTY set,
// getrandom fails silently instead: it returns 0 bytes and leaves errno alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool Blocked(const char* path) {
  return path != nullptr && std::strcmp(path, "/dev/urandom") == 0 &&
         std::getenv("OVRIN_SHIM_KEEP_URANDOM") == nullptr;
}

mode_t ModeArg(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <class Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t getrandom(void*, size_t, unsigned int) {
  if (std::getenv("OVRIN_SHIM_EMPTY") != nullptr) return 0;
  errno = ENOSYS;
  return -1;
}

int getentropy(void*, size_t) {
  errno = ENOSYS;
  return -1;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArg(flags, args);
  va_end(args);
  if (Blocked(path)) {
    errno = EACCES;
    return -1;
  }
  return Next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArg(flags, args);
  va_end(args);
  if (Blocked(path)) {
    errno = EACCES;
    return -1;
  }
  return Next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArg(flags, args);
  va_end(args);
  if (Blocked(path)) {
    errno = EACCES;
    return -1;
  }
  return Next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}

}  // extern "C"
