/*
 * Single pixels go through the canvas's row pointers, while the whole-canvas read takes its bytes
 * straight from the canvas file.
 */
#include "support/canvas_pixels.h"

#include "canvas/canvas.h"
#include "platform/platform.h"

namespace talvinor::test {

void canvas_put(std::uint8_t value, std::uint16_t x, std::uint16_t y) {
  // Only x is checked here; a y without a row shows up as a null pointer.
  if (x >= canvas.span_width) return;
  std::uint8_t* at = canvas_paint_row(y);
  if (at != nullptr) at[x] = value;
}

std::uint8_t canvas_get(std::uint16_t x, std::uint16_t y) {
  if (x >= canvas.span_width) return 0;
  const std::uint8_t* at = canvas_peek_row(y);
  return at != nullptr ? at[x] : 0;
}

Bytes canvas_contents() {
  Bytes bytes(std::size_t{canvas.screen_width} * canvas.screen_height * canvas.pixel_bytes);
  if (!bytes.empty() &&
      !platform::scratch_file_read_at(canvas.file, bytes.data(), bytes.size(), 0)) {
    bytes.clear();
  }
  return bytes;
}

}  // namespace talvinor::test
