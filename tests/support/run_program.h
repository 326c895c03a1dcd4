// Runs the real program in a directory and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace talvinor::test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number when a signal ended it
  std::string out;  // standard output, byte for byte
};

struct RunOptions {
  long file_size_limit = -1;  // RLIMIT_FSIZE in bytes for the child, with SIGXFSZ ignored
};

RunResult run_program(const std::string& directory, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// The usual run of the program, "talvinor IN OUT", in directory.
RunResult convert(const std::string& directory, const std::string& in, const std::string& out);

}  // namespace talvinor::test
