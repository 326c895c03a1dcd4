// Render mode along the block walk: the background, each image's graphic control and disposal,
// its colours through the output table, and the frame the walk stops at.
#pragma once

#include <cstdint>
#include <string>

#include "common/palette.h"
#include "common/pixel_map.h"
#include "gif/block_reader.h"
#include "gif/gif_file.h"
#include "render/color.h"
#include "render/dither.h"
#include "render/output_table.h"

namespace talvinor {

// What render mode is asked to show, and the output's colours in either mode.
struct RenderOptions {
  std::uint32_t frame = 0;   // the frame after this image (1 = the first); 0 for the last
  std::uint16_t colors = 0;  // 2..256: at most this many colours in the output; 0 for no limit
  std::string palette;       // a built-in palette's name or a GIF file, to map the picture onto
  DitherMethod dither = DitherMethod::kFloydSteinberg;  // wherever colours are reduced
  bool has_background = false;  // the background is `background`, not the GIF's own
  Rgb background = 0;
};

class RenderState {
 public:
  // Starts the output table with the input's global table (held in global, read already).
  RenderState(const GifReader* input, const Palette& global, const RenderOptions& options);

  std::uint32_t frame() const { return frame_; }

  // The background colour's output index: what the canvas is filled with.
  std::uint8_t background() const { return background_; }

  // Once the canvas is filled: a background the output table has no room for turns it into
  // colours at once. 0, or -1 when that canvas file could not be written (canvas_failure() tells
  // why).
  int start_canvas();

  // Whether the canvas holds colours rather than output indices: from the first image whose
  // colours might not fit the output table on.
  bool true_color() const { return true_color_; }

  // An extension, from its label on: a graphic control's fields are kept for the next image.
  void read_extension(GifReader* input);

  // Once an image's descriptor and local table (local, read already when it has one) are read:
  // the last image's disposal, this image's map, and for disposal 3 the copy of what it will
  // cover; first, when its colours might not fit the output table, the canvas turned into
  // colours. 0, or -1 when the canvas file could not be written (canvas_failure() tells why).
  // local is read until the image is decoded.
  int start_image(const GifReader* input, const Palette& local);

  // What the decoder paints the current image through.
  PixelMap* map() { return &map_; }

  // Whether the image just painted is the one the frame is shown after. The frame is taken
  // before that image's own disposal.
  bool frame_shown() const { return images_ == frame_; }
  // The images drawn so far: the number of the frame just painted.
  std::uint32_t images() const { return images_; }

  // Painting again from the first image meets the same colours in the same order, so the output
  // table stays as it is; begin_repaint gives back the state the walk had before the first image,
  // and end_repaint puts back the counts that painting again would add twice.
  struct Counts {
    std::uint32_t images;
  };
  Counts begin_repaint();
  void end_repaint(const Counts& counts);

  // After the walk: a frame past the last image.
  void say_warnings(const std::string& input_name) const;

  const OutputTable& table() const { return table_; }

 private:
  void dispose();
  int widen_canvas();

  const Palette& global_;
  const bool has_global_;
  const std::uint16_t global_count_;
  const std::uint32_t frame_;  // the image after which the walk stops; 0 for the last
  std::uint32_t images_ = 0;   // images met so far
  OutputTable table_;
  std::uint8_t background_;      // the background colour's output index
  Rgb background_rgb_;           // the same colour, for a true colour canvas
  bool widen_at_start_ = false;  // the output table is full and lacks the background asked for
  bool true_color_ = false;
  PixelMap map_{};
  GraphicControl control_;  // for the next image; the defaults when it has none
  // What becomes of the last image drawn before the next one is: its graphic control's disposal
  // over its rectangle.
  std::uint8_t disposal_ = 0;
  std::uint16_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

}  // namespace talvinor
