/*
 * Hands an encoder the canvas's rows and prints its progress; height_ is only the total shown and
 * bounds no row.
 */
#include "encode/row_source.h"

#include "canvas/canvas.h"
#include "common/console.h"

namespace talvinor {

void print_encoder_progress(std::uint32_t y, std::uint32_t height) {
  console_progress("  ... working on line %u of %u\r", static_cast<unsigned>(y),
                   static_cast<unsigned>(height));
}

void CanvasRows::begin_row(std::uint16_t y) {
  // Row 0 prints too, so even an image under ten rows shows a line.
  if (y % kRowsPerMessage == 0) print_encoder_progress(y, height_);
}

const std::uint8_t* CanvasRows::row(std::uint16_t y) { return canvas_peek_row(y); }

bool CanvasRows::holds_fill(std::uint16_t y, std::uint8_t& fill) {
  // Set even when the result is false, so fill means something only after true.
  fill = canvas.fill;
  return canvas_row_is_fill(y);
}

}  // namespace talvinor
