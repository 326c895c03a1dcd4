// Render mode's frames, each written to a file of its own as the block walk makes it: the output
// name with the frame's number before its extension (out.gif gives out.001.gif, out.002.gif, ...).
#pragma once

#include <cstdint>
#include <string>

#include "gif/gif_file.h"
#include "render/display_size.h"
#include "render/frame_colors.h"
#include "render/resample.h"

namespace talvinor {

// The output name with number, zero-padded to digits, before the extension of its last part
// (after it when that part has no dot).
std::string frame_file_name(const std::string& output_name, std::uint32_t number, unsigned digits);

// How many digits the frames' numbers take: as many as the last frame's number needs, counted on
// a first pass over a regular file's images; 3 at the least when the input can only be read once
// and the range is open-ended. The stream does not move.
unsigned frame_digits(GifReader* input, std::uint32_t first, std::uint32_t last);

// How every frame is written.
struct FrameFormat {
  std::uint16_t screen_width = 0, screen_height = 0;  // the canvas
  DisplayRequest display;                             // the crop and size asked for
  DisplayGeometry geometry;                           // what they make of the screen
  bool compact = false;
  std::uint8_t color_resolution = 0;
  ColorChoice choice;              // how each frame's colours are chosen
  std::uint16_t global_count = 0;  // the input's global table's entries; 0 without one
};

class FrameFiles {
 public:
  FrameFiles(const std::string& output_name, std::uint32_t first, std::uint32_t last,
             unsigned digits, const GifReader* input, const FrameFormat& format)
      : output_name_(output_name),
        first_(first),
        last_(last),
        digits_(digits),
        input_(input),
        format_(format) {}

  // Whether the frame after image `image` (1 = the first) is written.
  bool wants(std::uint32_t image) const { return image >= first_ && image <= last_; }

  // Encodes the painted canvas (flushed, nothing cached) as that frame's file, its colours chosen
  // as for a single frame from rgb (the colour of each canvas index, count entries); the file takes
  // its name once complete. false once the console and
  // standard error say why it could not be written: nothing of it is left.
  bool write(std::uint32_t image, const std::uint8_t* rgb, std::uint16_t count);

  std::uint32_t written() const { return written_; }
  // Whether the last write failed on a temporary file (a wide frame's strips), whose message said
  // so; canvas_failure() tells why.
  bool temp_failed() const { return temp_failed_; }
  std::uint32_t first() const { return first_; }
  std::uint32_t last() const { return last_; }

 private:
  std::string output_name_;
  std::uint32_t first_, last_;
  unsigned digits_;
  const GifReader* input_;
  FrameFormat format_;
  std::uint32_t written_ = 0;
  bool temp_failed_ = false;
};

}  // namespace talvinor
