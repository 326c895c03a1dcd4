// Loaded into the program with LD_PRELOAD, this makes one positioned write fail as on a full disk:
// the TALVINOR_FAIL_WRITE_NUMBER-th pwrite (counted from 1) at an offset of
// TALVINOR_FAIL_WRITE_FROM or more. The canvas file's saved copies lie behind the canvas, so an
// offset of the screen's size picks them out.
#include <dlfcn.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t, off_t);

std::atomic<long> g_writes_seen{0};

bool should_fail(off_t offset) {
  const char* from = std::getenv("TALVINOR_FAIL_WRITE_FROM");
  const char* number = std::getenv("TALVINOR_FAIL_WRITE_NUMBER");
  if (from == nullptr || number == nullptr || offset < std::atoll(from)) return false;
  return ++g_writes_seen == std::atol(number);
}

ssize_t write_through(const char* symbol, int fd, const void* bytes, size_t count, off_t offset) {
  if (should_fail(offset)) {
    errno = ENOSPC;
    return -1;
  }
  const auto next = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, symbol));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd, bytes, count, offset);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  return write_through("pwrite", fd, bytes, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) {
  return write_through("pwrite64", fd, bytes, count, offset);
}
