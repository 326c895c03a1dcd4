// The conversion run: command line, the order of the whole run, its console messages and status.
#pragma once

#include <cstdint>
#include <string>

#include "render/display_size.h"

namespace talvinor {

// A name as it is opened and printed: ".GIF" appended when it holds no dot anywhere.
std::string complete_name(const char* name);

// What one run converts, and how.
struct RunOptions {
  std::string input_name;   // as opened and printed
  std::string output_name;  // as opened and printed
  std::string temp_dir;     // the canvas file's folder; empty for the current directory
  bool quiet = false;       // only warnings and failures are printed
  bool render = false;      // the frame a viewer shows instead of every image painted raw
  std::uint32_t frame = 0;  // with render: show the frame after this image (1 = first); 0 = last
  bool compact = false;     // encode with the whole 4,096-code table
  DisplayRequest display;   // the part of the screen kept and the size it is brought to
  // With render: every frame from image frames_first to image frames_last (1 = the first) written
  // to a file of its own; 0 when a single output is written.
  std::uint32_t frames_first = 0;
  std::uint32_t frames_last = 0;
};

// Converts options.input_name into options.output_name. Returns the exit status: 0 when the run
// completed, 1 otherwise.
int convert(const RunOptions& options);

// The program: reads the command line and converts. Returns the exit status.
int run(int argc, const char* const* argv);

}  // namespace talvinor
