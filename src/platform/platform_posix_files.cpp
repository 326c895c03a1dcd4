// The file calls that the POSIX side and the browser's side share: the browser's module file
// system answers them as a POSIX system does.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace talvinor::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string last_error_text() { return std::strerror(errno); }

std::FILE* binary_stdin() { return stdin; }
std::FILE* binary_stdout() { return stdout; }

std::FILE* open_for_reading(const char* name) { return std::fopen(name, "rb"); }

bool file_exists(const char* name) {
  struct stat named {};
  return stat(name, &named) == 0;
}

bool is_folder(const char* name) {
  struct stat named {};
  if (stat(name, &named) != 0) return false;
  if (S_ISDIR(named.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

bool stream_offset(std::FILE* stream, std::uint64_t& offset) {
  const off_t at = ftello(stream);
  if (at < 0) return false;
  offset = static_cast<std::uint64_t>(at);
  return true;
}

bool seek_stream(std::FILE* stream, std::uint64_t offset) {
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool truncate_stream(std::FILE* stream, std::uint64_t offset) {
  return std::fflush(stream) == 0 && ftruncate(fileno(stream), static_cast<off_t>(offset)) == 0 &&
         seek_stream(stream, offset);
}

std::size_t read_file_at(std::FILE* stream, void* bytes, std::size_t count, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = pread(fileno(stream), bytes, count, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

bool identity_of_stream(std::FILE* stream, FileIdentity& identity) {
  struct stat opened {};
  if (fstat(fileno(stream), &opened) != 0) return false;
  identity = {static_cast<std::uint64_t>(opened.st_dev), static_cast<std::uint64_t>(opened.st_ino)};
  return true;
}

bool is_regular_file(std::FILE* stream) {
  struct stat opened {};
  return fstat(fileno(stream), &opened) == 0 && S_ISREG(opened.st_mode);
}

bool identity_of_name(const char* name, FileIdentity& identity) {
  struct stat named {};
  if (stat(name, &named) != 0) return false;
  identity = {static_cast<std::uint64_t>(named.st_dev), static_cast<std::uint64_t>(named.st_ino)};
  return true;
}

}  // namespace talvinor::platform
