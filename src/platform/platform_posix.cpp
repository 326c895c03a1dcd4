// The POSIX side of the platform module.
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace talvinor::platform {
namespace {

// Names that this run has made and not yet given to the user: the output's temporary name while it
// has one. A signal handler removes it, so it is kept where the handler can read it safely.
std::atomic<const char*> g_temporary_name{nullptr};

// The signals whose handler removes the temporary name. SIGQUIT is among them: it still ends the
// process with its core dump, but not with a stray file beside the output.
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Holds back the signals whose handler removes temporary names while a name is made, given away
// or removed, so that no signal finds the name without its record or the record without its name.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : kHandledSignals) sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

void remove_temporary_and_reraise(int signal_number) {
  const int saved = errno;
  const char* name = g_temporary_name.load();
  if (name != nullptr) static_cast<void>(unlink(name));
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  errno = saved;
  raise(signal_number);
}

std::string folder_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// Errors by which a folder says it cannot hold a file without a name, as opposed to refusing the
// file itself.
bool unnamed_files_unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

mode_t creation_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Gives the new file what the replaced one had: its permission bits, and its owner and group as far
// as this process may (a file shared through its group stays readable there). The set-user-ID,
// set-group-ID and sticky bits are not carried over to a file this run made.
void take_over_attributes(int fd, const struct stat& replaced) {
  struct stat made {};
  if (fstat(fd, &made) == 0 && (made.st_uid != replaced.st_uid || made.st_gid != replaced.st_gid)) {
    if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
      static_cast<void>(fchown(fd, static_cast<uid_t>(-1), replaced.st_gid));
    }
  }
  static_cast<void>(fchmod(fd, replaced.st_mode & 0777));
}

// Gives an unnamed file the name `name`, which must not exist yet. linkat through the descriptor
// itself needs a privilege that the path under /proc does not.
int link_unnamed(int fd, const std::string& name) {
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

// A file in folder that nobody else can be using: unnamed where the file system allows it, else
// under a unique name that is returned in named.
int create_private(const std::string& folder, int access, mode_t mode, std::string& named) {
  const int fd = open(folder.c_str(), O_TMPFILE | access | O_CLOEXEC, mode);
  if (fd >= 0 || !unnamed_files_unsupported(errno)) return fd;
  std::string pattern = folder + "/.talvinor-XXXXXX";
  const int unique = mkostemp(pattern.data(), O_CLOEXEC);
  if (unique < 0) return -1;
  if (fchmod(unique, mode) != 0) {
    const int saved = errno;
    unlink(pattern.c_str());
    close(unique);
    errno = saved;
    return -1;
  }
  named = pattern;
  return unique;
}

}  // namespace

struct PendingOutput {
  std::FILE* stream = nullptr;
  std::string name;       // the output's name
  std::string temporary;  // the unique name it is written under; empty when unnamed or in place
  int unnamed_fd = -1;    // a second descriptor of an unnamed file, to give it a name at the end
  bool in_place = false;  // written straight under its name (not a regular file, or a stream)
};

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_reraise;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kHandledSignals) sigaction(signal_number, &action, nullptr);
  // A canvas file or output past the shell's file-size limit then fails with its own message, and
  // a console piped into a reader that has gone no longer ends the conversion half way.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal_number : {SIGXFSZ, SIGPIPE}) sigaction(signal_number, &ignore, nullptr);
}

void share_one_heap() {
#if defined(__GLIBC__)
  static_cast<void>(mallopt(M_ARENA_MAX, 1));
#endif
}

PendingOutput* output_open(const char* name) {
  auto* output = new (std::nothrow) PendingOutput;
  if (output == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  // Every refusal below keeps the errno that says why, for the line on standard error.
  const auto refuse = [output] {
    const int saved = errno;
    delete output;
    errno = saved;
    return nullptr;
  };
  output->name = name;
  struct stat named {};
  const bool exists = lstat(name, &named) == 0;
  if (exists && S_ISDIR(named.st_mode)) {
    errno = EISDIR;
    return refuse();
  }
  if (exists && !S_ISREG(named.st_mode)) {
    // A link (also one that leads nowhere yet), a device or a pipe keeps what it is: it is written
    // as it stands, through its name.
    output->in_place = true;
    output->stream = std::fopen(name, "wb");
    if (output->stream == nullptr) return refuse();
    return output;
  }
  // Opening the name for writing would fail on a file we may not write; so does this.
  if (exists && faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0) return refuse();
  int fd = -1;
  {
    const SignalsHeld held;
    fd = create_private(folder_of(output->name), O_WRONLY, creation_mode(), output->temporary);
    if (fd >= 0 && !output->temporary.empty()) g_temporary_name = output->temporary.c_str();
  }
  if (fd < 0) return refuse();
  if (exists) take_over_attributes(fd, named);
  if (output->temporary.empty()) output->unnamed_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  output->stream = fdopen(fd, "wb");
  if (output->stream == nullptr || (output->temporary.empty() && output->unnamed_fd < 0)) {
    const int saved = errno;
    if (output->stream != nullptr) {
      std::fclose(output->stream);
    } else {
      close(fd);
    }
    output_discard(output);
    errno = saved;
    return nullptr;
  }
  return output;
}

PendingOutput* output_to_stdout() {
  auto* output = new (std::nothrow) PendingOutput;
  if (output == nullptr) return nullptr;
  output->name.assign(1, '-');  // (GCC 12 warns, wrongly, of an overlap when a literal is assigned)
  output->in_place = true;
  output->stream = binary_stdout();
  return output;
}

std::FILE* output_stream(PendingOutput* output) { return output->stream; }

int output_commit(PendingOutput* output) {
  int result = 0;
  if (!output->in_place) {
    const SignalsHeld held;
    bool named = false;
    if (output->unnamed_fd >= 0) {
      // A free name is taken at once, so that not even SIGKILL finds a second name. A link cannot
      // replace a file, so an existing one is replaced by a rename from a unique name beside it.
      if (link_unnamed(output->unnamed_fd, output->name) == 0) {
        named = true;
      } else if (errno != EEXIST) {
        result = -1;
      }
      const std::string folder = folder_of(output->name);
      for (int attempt = 0; result == 0 && !named && output->temporary.empty(); ++attempt) {
        std::string candidate =
            folder + "/.talvinor-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (link_unnamed(output->unnamed_fd, candidate) == 0) {
          output->temporary = candidate;
          g_temporary_name = output->temporary.c_str();
        } else if (errno != EEXIST || attempt == 99) {
          result = -1;
        }
      }
    }
    if (result == 0 && !named && rename(output->temporary.c_str(), output->name.c_str()) != 0) {
      result = -1;
    }
    const int saved = errno;
    if (result == 0) {
      g_temporary_name = nullptr;
      output->temporary.clear();
    }
    errno = saved;
  }
  const int saved = errno;
  output_discard(output);
  errno = saved;
  return result;
}

void output_discard(PendingOutput* output) {
  {
    const SignalsHeld held;
    if (!output->temporary.empty()) static_cast<void>(unlink(output->temporary.c_str()));
    g_temporary_name = nullptr;
  }
  if (output->unnamed_fd >= 0) close(output->unnamed_fd);
  delete output;
}

NativeFile scratch_file_create(const std::string& folder) {
  std::string named;
  const SignalsHeld held;
  const int fd = create_private(folder.empty() ? "." : folder, O_RDWR, 0600, named);
  if (fd >= 0 && !named.empty()) static_cast<void>(unlink(named.c_str()));  // no name while in use
  return fd;
}

void scratch_file_close(NativeFile file) { static_cast<void>(close(static_cast<int>(file))); }

namespace {

// Calls put(done) until count bytes are written, done being the bytes written so far: a short
// write is followed by another, so that a full disk or a file-size limit ends in a failure that
// says why (errno), and an interrupted one is made again.
template <typename Put>
bool put_whole(std::size_t count, Put put) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t written = put(done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool scratch_file_append(NativeFile file, const void* bytes, std::size_t count) {
  const auto* at = static_cast<const std::uint8_t*>(bytes);
  return put_whole(count, [&](std::size_t done) {
    return write(static_cast<int>(file), at + done, count - done);
  });
}

bool scratch_file_append_repeated(NativeFile file, const void* block, std::size_t block_bytes,
                                  std::size_t count) {
  // Up to this many copies go to one gathering write; the zero-fill asks for 16 at most.
  constexpr int kCopiesPerCall = 64;
  if (block_bytes == 0) return count == 0;
  auto* const bytes = static_cast<std::uint8_t*>(const_cast<void*>(block));
  return put_whole(count, [&](std::size_t done) {
    iovec copies[kCopiesPerCall];
    int used = 0;
    for (std::size_t at = done; at < count && used < kCopiesPerCall; ++used) {
      const std::size_t within = at % block_bytes;
      const std::size_t length = std::min(block_bytes - within, count - at);
      copies[used].iov_base = bytes + within;
      copies[used].iov_len = length;
      at += length;
    }
    return writev(static_cast<int>(file), copies, used);
  });
}

bool scratch_file_read_at(NativeFile file, void* bytes, std::size_t count, std::uint64_t offset) {
  const ssize_t got = pread(static_cast<int>(file), bytes, count, static_cast<off_t>(offset));
  return got >= 0 && static_cast<std::size_t>(got) == count;
}

bool scratch_file_write_at(NativeFile file, const void* bytes, std::size_t count,
                           std::uint64_t offset) {
  const auto* at = static_cast<const std::uint8_t*>(bytes);
  return put_whole(count, [&](std::size_t done) {
    return pwrite(static_cast<int>(file), at + done, count - done,
                  static_cast<off_t>(offset + done));
  });
}

}  // namespace talvinor::platform
