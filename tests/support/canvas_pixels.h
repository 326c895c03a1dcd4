// The canvas one pixel at a time, through its row cache, and the whole canvas file at once: the
// program only moves whole rows, the tests place and check single pixels.
#pragma once

#include <cstdint>

#include "support/gif_builder.h"

namespace talvinor::test {

// One pixel of the current area. Pixels off the screen are dropped by a put and read as 0.
void canvas_put(std::uint8_t value, std::uint16_t x, std::uint16_t y);
std::uint8_t canvas_get(std::uint16_t x, std::uint16_t y);

// Every byte of the canvas file, row after row, without a saved area behind it (flush first to see
// what was painted).
Bytes canvas_contents();

}  // namespace talvinor::test
