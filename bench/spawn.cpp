// Runs one command and reports what it cost, for the bench driver.
//
//   talvinor_bench_spawn REPORT CMD [ARG ...]
//
// Writes "status user_s sys_s maxrss_kib start_s end_s" to REPORT once CMD has
// ended (status is the exit code, or minus the signal number; start and end on
// the system's monotonic clock, just before the fork and just after the wait).
// The driver is a Python process, and a child forked from it starts with the
// driver's own pages counted in its peak RSS; forked from this small program
// instead, the command's peak RSS is its own plus about a megabyte. The wall
// time is taken here too: from the driver, it would also count this program's
// own start, some 1 ms, which a 5 ms run shows.

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: talvinor_bench_spawn REPORT CMD [ARG ...]\n");
    return 2;
  }
  const timespec start = now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 2;
    }
  }
  const timespec end = now();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  std::FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  std::fprintf(f, "%d %ld.%06ld %ld.%06ld %ld %ld.%09ld %ld.%09ld\n", code,
               static_cast<long>(usage.ru_utime.tv_sec), static_cast<long>(usage.ru_utime.tv_usec),
               static_cast<long>(usage.ru_stime.tv_sec), static_cast<long>(usage.ru_stime.tv_usec),
               usage.ru_maxrss, static_cast<long>(start.tv_sec), start.tv_nsec,
               static_cast<long>(end.tv_sec), end.tv_nsec);
  return std::fclose(f) == 0 ? 0 : 2;
}
