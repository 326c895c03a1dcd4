// The conversion run: command line, the order of the whole run, its console messages and status.
#pragma once

#include <cstdint>
#include <string>

#include "render/color.h"
#include "render/dither.h"

namespace talvinor {

// A name as it is opened and printed: ".GIF" appended when it holds no dot anywhere.
std::string complete_name(const char* name);

// What one run converts, and how.
struct RunOptions {
  std::string input_name;    // as opened and printed
  std::string output_name;   // as opened and printed
  std::string temp_dir;      // the canvas file's folder; empty for the current directory
  bool quiet = false;        // only warnings and failures are printed
  bool render = false;       // the frame a viewer shows instead of every image painted raw
  std::uint32_t frame = 0;   // with render: show the frame after this image (1 = first); 0 = last
  bool compact = false;      // encode with the whole 4,096-code table
  std::uint16_t colors = 0;  // 2..256: at most this many colours in the output; 0 for no limit
  std::string palette;       // a built-in palette's name or a GIF file, to map the picture onto
  DitherMethod dither = DitherMethod::kFloydSteinberg;  // wherever colours are reduced
  bool has_background = false;  // render mode's background is background, not the GIF's own
  Rgb background = 0;
};

// Converts options.input_name into options.output_name. Returns the exit status: 0 when the run
// completed, 1 otherwise.
int convert(const RunOptions& options);

// The program: reads the command line and converts. Returns the exit status.
int run(int argc, const char* const* argv);

}  // namespace talvinor
