/*
 * Runs the program twice with the same arguments in separate folders, so the caller can compare
 * results and outputs. The second run needs a thread feeding the FIFO while the program reads it.
 */
#include "support/fifo_runs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace talvinor::test {

TwoRuns run_from_file_and_fifo(const Bytes& input, std::vector<std::string> options,
                               const RunOptions& run_options) {
  options.push_back("in.gif");
  options.push_back("out.gif");
  TwoRuns runs;
  {
    ScratchDir dir(ScratchDir::kStay);
    write_file(dir.file("in.gif"), input);
    runs.file = run_program(dir.path(), options, run_options);
    runs.file_output = read_file(dir.file("out.gif"));
  }
  ScratchDir dir(ScratchDir::kStay);
  const std::string fifo = dir.file("in.gif");
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    runs.fifo.err = "no FIFO could be made";  // so that the two runs differ
    return runs;
  }
  // If the program stops reading early, write then fails and ends the loop instead of killing the
  // test process.
  std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    // Blocks until the program opens the FIFO for reading, hence the separate thread.
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (std::size_t at = 0; at < input.size();) {
      const ssize_t put = write(fd, input.data() + at, input.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    // Closing the writing end is what gives the program its end of file.
    close(fd);
  });
  runs.fifo = run_program(dir.path(), options, run_options);
  writer.join();
  runs.fifo_output = read_file(dir.file("out.gif"));
  return runs;
}

}  // namespace talvinor::test
