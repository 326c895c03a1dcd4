/*
 * Paints the given pixels on a new canvas, flushes them and has the encoder write that canvas as
 * the single image of out.gif. The file is read back only after the writer is closed, when its
 * output is complete. Only what the image writer prints is kept.
 */
#include "support/encode_harness.h"

#include <array>
#include <cstdio>

#include "canvas/canvas.h"
#include "encode/image_writer.h"
#include "gif/gif_file.h"
#include "gif/screen_writer.h"
#include "support/canvas_pixels.h"
#include "support/capture_stdout.h"
#include "support/scratch_dir.h"

namespace talvinor::test {

GifWriter* open_writer(const char* name) {
  std::FILE* stream = std::fopen(name, "wb");
  return stream == nullptr ? nullptr : gif_open_writer(stream);
}

Encoded encode_pixels(std::uint16_t width, std::uint16_t height, std::int16_t global_count,
                      const Bytes& pixels) {
  ScratchDir dir;
  Encoded encoded;
  std::array<std::uint8_t, 768> palette{};
  {
    CaptureStdout quiet;
    if (canvas_create(width, height) != 0) return encoded;
  }
  canvas_set_area(0, 0, width, height, true);
  for (std::uint32_t i = 0; i < pixels.size(); ++i) {
    // Pixels are row by row: with width 4, index 5 lands at x = 1, y = 1. A width of 0 needs an
    // empty pixel list.
    canvas_put(pixels[i], static_cast<std::uint16_t>(i % width),
               static_cast<std::uint16_t>(i / width));
  }
  canvas_flush();
  canvas_set_area(0, 0, width, height, true);
  GifWriter* file = open_writer("out.gif");
  gif_write_screen(file, width, height, global_count, palette.data(), 8);
  // Uses the count held by the writer, not the argument: 4 colours put the descriptor at 13 + 12 =
  // 25.
  encoded.image_at = 13 + 3u * file->global_count;
  {
    CaptureStdout out;
    encoded.result = gif_write_image(file, width, height, 0, 0);
    encoded.printed = out.take();
  }
  canvas_flush();
  gif_close(file);
  canvas_delete();
  encoded.file = read_file("out.gif");
  return encoded;
}

}  // namespace talvinor::test
