#include "support/encode_harness.h"

#include <array>

#include "canvas/canvas.h"
#include "encode/image_writer.h"
#include "gif/gif_file.h"
#include "gif/screen_writer.h"
#include "support/capture_stdout.h"
#include "support/scratch_dir.h"

namespace talvinor::test {

Encoded encode_canvas(std::uint16_t width, std::uint16_t height, std::int16_t global_count,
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
    canvas_put(pixels[i], static_cast<std::uint16_t>(i % width), static_cast<std::uint16_t>(i / width));
  }
  canvas_load_row(0, kFlush);
  canvas_set_area(0, 0, width, height, true);
  GifFile* file = gif_open("out.gif", "w");
  gif_write_screen(file, width, height, global_count, palette.data(), 8);
  encoded.image_at = 13 + 3u * file->global_count;
  {
    CaptureStdout out;
    encoded.result = gif_write_image(file, width, height, 0, 0);
    encoded.printed = out.take();
  }
  canvas_load_row(0, kFlush);
  gif_close(file);
  canvas_delete();
  encoded.file = read_file("out.gif");
  return encoded;
}

}  // namespace talvinor::test
