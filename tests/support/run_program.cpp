#include "support/run_program.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace talvinor::test {

RunResult run_program(const std::string& directory, const std::vector<std::string>& args,
                      const RunOptions& options) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (chdir(directory.c_str()) != 0) _exit(127);
    if (options.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    static char program[] = TALVINOR_PROGRAM;
    argv.push_back(program);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  RunResult result;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) result.out.append(chunk, static_cast<std::size_t>(got));
  close(pipe_fds[0]);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return result;
}

RunResult convert(const std::string& directory, const std::string& in, const std::string& out) {
  return run_program(directory, {in, out});
}

}  // namespace talvinor::test
