#include "support/run_program.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "support/files.h"

namespace talvinor::test {

pid_t start_program(const std::string& directory, const std::vector<std::string>& args,
                    const std::string& out_file, const RunOptions& options) {
  // Everything the child needs is made before the fork, so the child only makes system calls.
  static char program[] = TALVINOR_PROGRAM;
  std::vector<char*> argv;
  for (const std::string& arg : options.wrapper) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(program);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child != 0) return child;

  int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (options.closed_stdout) {
    int ends[2];
    if (pipe(ends) != 0) _exit(126);
    close(ends[0]);
    out = ends[1];
  }
  const int nothing = open("/dev/null", O_RDONLY);
  if (out < 0 || nothing < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(nothing, STDIN_FILENO) < 0) {
    _exit(126);
  }
  if (chdir(directory.c_str()) != 0) _exit(126);
  // A test runner may have blocked or ignored these; the program must meet them as a shell would
  // give them.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
  if (options.file_size_limit >= 0) {
    if (options.ignore_size_signal) signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                       static_cast<rlim_t>(options.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

RunResult finish_program(pid_t child, const std::string& out_file) {
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  RunResult result;
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.term_signal = WTERMSIG(wait_status);
  }
  const Bytes out = read_file(out_file);
  result.out.assign(out.begin(), out.end());
  return result;
}

RunResult run_program(const std::string& directory, const std::vector<std::string>& args,
                      const RunOptions& options) {
  const std::string out_file = directory + ".stdout";
  const RunResult result =
      finish_program(start_program(directory, args, out_file, options), out_file);
  static_cast<void>(unlink(out_file.c_str()));
  return result;
}

RunResult convert(const std::string& directory, const std::string& in, const std::string& out) {
  return run_program(directory, {in, out});
}

}  // namespace talvinor::test
