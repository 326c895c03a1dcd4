// Runs the real program as a child process in a directory and collects how it ended and what it
// printed: whole runs (standard output and standard error apart, standard input fed from a pipe or
// a file), runs under a file-size limit or a wrapper such as valgrind, and runs that a test starts,
// signals while they work, and then collects.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace talvinor::test {

struct RunOptions {
  long file_size_limit = -1;         // RLIMIT_FSIZE in bytes for the child; -1 for none
  bool ignore_size_signal = true;    // with a limit: start the program with SIGXFSZ ignored
  bool closed_stdout = false;        // standard output a pipe that nobody reads (out stays empty)
  std::vector<std::string> wrapper;  // a command that runs the program, its path first (valgrind)
  // For run_program only:
  bool feed_stdin = false;  // standard input a pipe that carries stdin_bytes, then ends
  std::string stdin_bytes;
  std::string stdin_file;   // else standard input this file, when not empty (else /dev/null)
  std::string stdout_file;  // standard output appended to this file instead of captured
};

struct RunResult {
  int status = -1;      // the exit status when the program exited; -1 when a signal ended it
                        // (on Windows: the exit code, 0xC000013A after Ctrl-C or Ctrl-Break)
  int term_signal = 0;  // the signal that ended it; 0 when it exited (always on Windows)
  std::string out;      // its standard output: byte for byte, or as the designed text where
                        // the system's console writes line feeds as CR LF
  std::string err;      // its standard error, in the same way
  std::string raw_out;  // its standard output byte for byte, on every system

  bool exited() const { return term_signal == 0; }
};

// Starts the program in directory with args; its standard output goes to out_file, its standard
// error to out_file + ".stderr".
pid_t start_program(const std::string& directory, const std::vector<std::string>& args,
                    const std::string& out_file, const RunOptions& options = {});
// Waits for a child of start_program and collects what it printed to out_file and, removing that
// file, to standard error.
RunResult finish_program(pid_t child, const std::string& out_file);

// A whole run, its standard output and standard error captured through pipes.
RunResult run_program(const std::string& directory, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// The usual run of the program, "talvinor IN OUT", in directory.
RunResult convert(const std::string& directory, const std::string& in, const std::string& out);

}  // namespace talvinor::test
