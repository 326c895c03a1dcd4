/*
 * Feeds the decoder one image's data with no GIF header around it, so the reader's image fields
 * are filled in by hand from the spec. The canvas must exist, and hold its background, before the
 * image's area is set and decoded into. It is flushed before its file is read, and deleted last.
 */
#include "support/decode_harness.h"

#include <cstdio>

#include "canvas/canvas.h"
#include "decode/lzw_decoder.h"
#include "gif/gif_file.h"
#include "support/canvas_pixels.h"
#include "support/capture_stdout.h"
#include "support/scratch_dir.h"

namespace talvinor::test {

Decoded decode_image(const ImageSpec& spec, const Bytes& data) {
  ScratchDir dir;
  write_file("in.gif", data);
  Decoded decoded;
  {
    CaptureStdout quiet;
    if (canvas_create(spec.screen_width, spec.screen_height) != 0) return decoded;
  }
  if (spec.background != 0) {  // as an earlier image would have painted it
    canvas_set_area(0, 0, spec.screen_width, spec.screen_height, true);
    for (std::uint16_t y = 0; y < spec.screen_height; ++y) {
      for (std::uint16_t x = 0; x < spec.screen_width; ++x) canvas_put(spec.background, x, y);
    }
    canvas_flush();
  }
  GifReader* file = gif_open("in.gif");
  file->image_left = spec.left;
  file->image_top = spec.top;
  file->image_width = spec.width;
  file->image_height = spec.height;
  file->interlaced = spec.interlaced ? 1 : 0;
  file->has_local_table = 0;
  file->local_bits = 0;
  file->global_bits = spec.global_bits;
  canvas_set_area(spec.left, spec.top, spec.width, spec.height, !spec.interlaced);
  decoded.outcome = gif_decode_image(file).outcome;
  // Taken from the reader's own stream, so it must come before gif_close; EOF if nothing is left.
  decoded.next_byte = std::fgetc(file->stream);
  canvas_flush();
  gif_close(file);
  decoded.canvas = canvas_contents();
  canvas_delete();
  return decoded;
}

}  // namespace talvinor::test
