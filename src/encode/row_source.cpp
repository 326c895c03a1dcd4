#include "encode/row_source.h"

#include "canvas/canvas.h"
#include "common/console.h"

namespace talvinor {

const std::uint8_t* CanvasRows::row(std::uint16_t y) {
  if (y % kRowsPerMessage == 0)
    console_progress("  ... working on line %u of %u\r", unsigned{y}, unsigned{height_});
  return canvas_peek_row(y);
}

}  // namespace talvinor
