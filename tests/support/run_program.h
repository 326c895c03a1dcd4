// Runs the real program in a directory and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace talvinor::test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number when a signal ended it
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error, byte for byte
};

struct RunOptions {
  long file_size_limit = -1;  // RLIMIT_FSIZE in bytes for the child, with SIGXFSZ ignored
  bool feed_stdin = false;    // standard input a pipe that carries stdin_bytes, then ends
  std::string stdin_bytes;
  std::string stdin_file;           // else standard input this file, when not empty
  std::string stdout_file;          // standard output appended to this file instead of captured
  bool stdout_reader_gone = false;  // standard output a pipe whose reading end is closed
};

RunResult run_program(const std::string& directory, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// The usual run of the program, "talvinor IN OUT", in directory.
RunResult convert(const std::string& directory, const std::string& in, const std::string& out);

}  // namespace talvinor::test
