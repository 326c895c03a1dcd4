// Loaded into the program with LD_PRELOAD, this shows the first pass over the input another file:
// every positioned read of the file named by TALVINOR_SCAN_INPUT reads TALVINOR_SCAN_SEES instead,
// while the block walk's plain reads still get the input. So the input looks changed between the
// first pass and the walk, as a file rewritten during a run would.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t, off_t);

bool is_input(int fd) {
  const char* input = std::getenv("TALVINOR_SCAN_INPUT");
  struct stat named {};
  struct stat open {};
  if (input == nullptr || stat(input, &named) != 0 || fstat(fd, &open) != 0) return false;
  return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

ssize_t read_through(const char* symbol, int fd, void* bytes, size_t count, off_t offset) {
  const auto next = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, symbol));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const char* seen = std::getenv("TALVINOR_SCAN_SEES");
  if (seen == nullptr || !is_input(fd)) return next(fd, bytes, count, offset);
  static const int other = open(seen, O_RDONLY | O_CLOEXEC);
  if (other < 0) return -1;
  return next(other, bytes, count, offset);
}

}  // namespace

extern "C" ssize_t pread(int fd, void* bytes, size_t count, off_t offset) {
  return read_through("pread", fd, bytes, count, offset);
}

extern "C" ssize_t pread64(int fd, void* bytes, size_t count, off_t offset) {
  return read_through("pread64", fd, bytes, count, offset);
}
