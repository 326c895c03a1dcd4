/*
 * Forks a child that sets up its standard streams, changes directory and replaces itself with the
 * program, while the parent gathers its output and exit state. run_program does all of this in one
 * call, moving the data through pipes until both outputs end and only then waiting for the child.
 * start_program returns at once with output going to files, and finish_program, given the same
 * out_file, waits and reads them. A child that fails before the program runs exits with 126 or
 * 127, which shows up as an ordinary status.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "support/files.h"

namespace talvinor::test {
namespace {

void make_pipe(int fds[2]) {
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
}

// Moves the child's standard input, output and error until the child has closed both of its
// outputs, so that neither side waits on a full pipe.
void pump(int in_fd, const std::string& in_bytes, int out_fd, int err_fd, RunResult& result) {
  std::size_t fed = 0;
  // With nothing to send, closing at once gives the child an immediate end of input. From here on
  // -1 marks a stream that is finished or was never there.
  if (in_fd >= 0 && in_bytes.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  char chunk[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
    // A poll interrupted by a signal is simply repeated; the descriptors are listed afresh on each
    // round.
    if (poll(fds, count, -1) < 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      // Hang-ups and errors count as well as readiness: the read or write below then meets the end
      // or the failure and closes the descriptor.
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      if (fd == in_fd) {
        const ssize_t put = write(in_fd, in_bytes.data() + fed, in_bytes.size() - fed);
        if (put > 0) fed += static_cast<std::size_t>(put);
        // Closing after the last byte is what ends the child's input. A failed write, as when the
        // child no longer reads, ends the feeding without failing the run.
        if (put < 0 || fed == in_bytes.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got > 0) {
        (fd == out_fd ? result.out : result.err).append(chunk, static_cast<std::size_t>(got));
      } else {
        close(fd);
        (fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  // The child may close both outputs before taking all its input; the rest is dropped.
  if (in_fd >= 0) close(in_fd);
}

// Everything the child needs is made before the fork, so the child only makes system calls.
std::vector<char*> program_argv(const std::vector<std::string>& args, const RunOptions& options) {
  // execv wants pointers to non-const char, hence the array and the casts. The other pointers lead
  // into args and options, which must stay alive and unchanged until the child has called execv.
  static char program[] = TALVINOR_PROGRAM;
  std::vector<char*> argv;
  for (const std::string& arg : options.wrapper) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(program);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In the child, its standard streams in place: enters directory, gives the signals back as a shell
// would give them (a test runner may have blocked or ignored some), sets the file-size limit,
// allows no core file (a core dump after SIGQUIT would be taken for something the run left behind)
// and runs the program.
[[noreturn]] void exec_program(const std::string& directory, const std::vector<char*>& argv,
                               const RunOptions& options) {
  // Comes after the callers have opened their files, so relative names for those start from the
  // parent's directory, while a relative program path starts from this one. _exit leaves out the
  // exit handlers and the buffered output copied from the parent.
  if (chdir(directory.c_str()) != 0) _exit(126);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across execv, so the defaults have to be put back by hand.
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
  const rlimit no_core{0, 0};
  if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(126);
  if (options.file_size_limit >= 0) {
    // Must follow the loop above, which would undo it. With the signal ignored, a write beyond the
    // limit fails with EFBIG instead of killing the program.
    if (options.ignore_size_signal) signal(SIGXFSZ, SIG_IGN);
    // The hard limit is lowered with the soft one, so a program without privileges cannot raise it
    // again.
    const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                       static_cast<rlim_t>(options.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  // Returns only on failure. It does not search PATH, so a wrapper has to be named by its path.
  execv(argv[0], argv.data());
  _exit(127);
}

// Waits for the child and records how it ended.
void collect(pid_t child, RunResult& result) {
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  // Just one of the two fields is set; the other keeps its default, so a run ended by a signal has
  // status -1.
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.term_signal = WTERMSIG(wait_status);
  }
}

}  // namespace

pid_t start_program(const std::string& directory, const std::vector<std::string>& args,
                    const std::string& out_file, const RunOptions& options) {
  const std::vector<char*> argv = program_argv(args, options);
  const std::string error_file = out_file + ".stderr";
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  // Only the child goes on below, and it must leave through _exit or execv, never by returning
  // into the test.
  if (child != 0) return child;

  int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The pipe's only reading end is closed before the program starts, so its first write finds no
  // reader. out_file has been created already and stays empty for finish_program to read.
  if (options.closed_stdout) {
    int ends[2];
    if (pipe(ends) != 0) _exit(126);
    close(ends[0]);
    out = ends[1];
  }
  const int nothing = open("/dev/null", O_RDONLY);
  if (out < 0 || err < 0 || nothing < 0 || dup2(out, STDOUT_FILENO) < 0 ||
      dup2(err, STDERR_FILENO) < 0 || dup2(nothing, STDIN_FILENO) < 0) {
    _exit(126);
  }
  exec_program(directory, argv, options);
}

RunResult finish_program(pid_t child, const std::string& out_file) {
  RunResult result;
  // Waiting comes first so that both files are complete when they are read.
  collect(child, result);
  const Bytes out = read_file(out_file);
  result.out.assign(out.begin(), out.end());
  result.raw_out = result.out;
  const std::string error_file = out_file + ".stderr";
  const Bytes err = read_file(error_file);
  result.err.assign(err.begin(), err.end());
  static_cast<void>(unlink(error_file.c_str()));
  return result;
}

RunResult run_program(const std::string& directory, const std::vector<std::string>& args,
                      const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // Stays at -1 when no input is fed, which the closing code and pump take as no pipe.
  int in_pipe[2] = {-1, -1};
  make_pipe(out_pipe);
  make_pipe(err_pipe);
  if (options.feed_stdin) make_pipe(in_pipe);
  // The parent goes on when the child's reader is gone, as a shell does.
  const auto previous_sigpipe = signal(SIGPIPE, SIG_IGN);
  const std::vector<char*> argv = program_argv(args, options);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Undoes the parent's setting, which the fork copied.
    signal(SIGPIPE, previous_sigpipe);
    if (!options.stdout_file.empty()) {
      const int fd = open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
      close(fd);
    } else if (options.closed_stdout) {
      int gone[2];
      if (pipe(gone) != 0 || dup2(gone[1], STDOUT_FILENO) < 0) _exit(126);
      close(gone[0]);
      close(gone[1]);
    } else if (dup2(out_pipe[1], STDOUT_FILENO) < 0) {
      _exit(126);
    }
    if (dup2(err_pipe[1], STDERR_FILENO) < 0) _exit(126);
    const int in = options.feed_stdin            ? in_pipe[0]
                   : !options.stdin_file.empty() ? open(options.stdin_file.c_str(), O_RDONLY)
                                                 : open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(126);
    // The streams now have their own duplicates. A writing end of the input pipe left open here
    // would keep the program from ever seeing the end of its input.
    for (const int fd :
         {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]}) {
      if (fd >= 0) close(fd);
    }
    exec_program(directory, argv, options);
  }
  // The parent's copies of the writing ends must go before pump runs, or its reads would never
  // meet the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (in_pipe[0] >= 0) close(in_pipe[0]);
  RunResult result;
  // Reading comes before waiting: a child blocked on a full output pipe would never exit. With
  // stdout_file set, the captured output ends at once and stays empty.
  pump(in_pipe[1], options.stdin_bytes, out_pipe[0], err_pipe[0], result);
  signal(SIGPIPE, previous_sigpipe);
  collect(child, result);
  result.raw_out = result.out;
  return result;
}

RunResult convert(const std::string& directory, const std::string& in, const std::string& out) {
  return run_program(directory, {in, out});
}

}  // namespace talvinor::test
