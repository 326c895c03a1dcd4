// Helpers for the reliability tests: scratch directories, runs of the real program as a child
// process (with a file-size limit, or started and signalled while it runs), GIF inputs made with
// giflib's encoder, and the checks every completed output must pass.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace talvinor::reliability {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory for one test, removed with everything in it at the end.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  bool has(const std::string& name) const;  // also a dangling symbolic link counts
  // The names in the directory, sorted: what a run left behind.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);

struct ChildOptions {
  long file_size_limit = -1;       // RLIMIT_FSIZE for the child; -1 for none
  bool ignore_size_signal = true;  // with a limit: start the program with SIGXFSZ ignored
  bool closed_stdout = false;      // standard output a pipe that nobody reads (and out_file empty)
  std::vector<std::string> wrapper;  // a command that runs the program, its path first (valgrind)
};

struct RunResult {
  int status = -1;      // exit status; -1 when a signal ended the child
  int term_signal = 0;  // the signal that ended it, 0 when it exited
  std::string out;      // its standard output, byte for byte
};

// Starts the program in directory with args; its standard output goes to out_file.
pid_t start_program(const std::string& directory, const std::vector<std::string>& args,
                    const std::string& out_file, const ChildOptions& options = {});
// Waits for a child of start_program and collects what it printed.
RunResult finish_program(pid_t child, const std::string& out_file);

RunResult run_program(const std::string& directory, const std::vector<std::string>& args,
                      const ChildOptions& options = {});

// Polls until the child's standard output, collected in out_file, holds text (such as a progress
// line of the zero-fill, which shows that the canvas file is in use), or until the child ends.
// True when seen.
bool wait_for_text(const std::string& out_file, const std::string& text, pid_t child);

// One image of an input, its pixels in ordinary row order.
struct Frame {
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool interlaced = false;
  int local_colors = 0;  // entries of a local color table, 0 for none
  Bytes pixels;
};

struct Picture {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  int global_colors = 0;    // 2..256, or 0 for no global table
  bool extensions = false;  // a comment, a graphic control and a NETSCAPE loop block
  std::vector<Frame> frames;
};

// The picture as a GIF89a stream written by giflib's encoder.
Bytes encode_gif(const Picture& picture);

// The canvas the program paints from the picture: zeros, then each frame in order, clipped to
// its own rectangle and to the screen.
Bytes expected_canvas(const Picture& picture);

// A frame of pseudo-random pixels from 1 to colors - 1 (never 0, so painted pixels show).
Frame noise_frame(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height,
                  int colors, std::uint32_t seed);

// Checks a completed run's output: GIF87a with the given screen, a global table, one image over
// the whole screen, not interlaced, no extensions, the trailer and nothing after. On success
// returns "" and sets pixels (decoded by giflib); otherwise says what is wrong.
std::string check_output(const Bytes& output, std::uint16_t width, std::uint16_t height,
                         Bytes& pixels);

// What the program prints after its last progress line when a run completes.
std::string done_tail();

// The corpus folder, or "" when it is absent.
std::string corpus_dir();
// The GIF files under tests/fixtures/ that exist now (the folder may be empty or absent).
std::vector<std::string> fixture_files();

}  // namespace talvinor::reliability
