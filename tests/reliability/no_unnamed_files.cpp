// Loaded into the program with LD_PRELOAD, this makes every folder refuse a file without a name, as
// a file system without O_TMPFILE does, so that the tests reach the program's unique-name path on
// any file system.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using OpenFunction = int (*)(const char*, int, ...);

int open_through(const char* symbol, const char* path, int flags, va_list rest) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = va_arg(rest, mode_t);
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const auto next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, symbol));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = open_through("open", path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = open_through("open64", path, flags, rest);
  va_end(rest);
  return fd;
}
