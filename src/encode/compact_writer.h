// Writing the canvas as the output's one image with the smallest usual LZW stream: the whole
// 4,096-code string table, a clear code only when it is full.
#pragma once

#include <cstdint>
#include <cstdio>

#include "gif/gif_file.h"

namespace talvinor {

// Writes an image descriptor at 0,0 of width x height, the LZW minimum code size, the current
// canvas area (which must be the whole screen, read row by row, each pixel masked with mask) as
// LZW data in sub-blocks of 255 bytes, and the block terminator. The code stream is the standard
// one: a clear code first, each code as wide as a decoder reads it, a clear code as soon as code
// 4,095 has been assigned. Prints the same progress lines as gif_write_image. 0, or -1 at the
// first write that fails.
int gif_write_image_compact(std::FILE* stream, std::uint16_t width, std::uint16_t height,
                            std::uint16_t min_code_size, std::uint8_t mask);

// The same for the output's one image, at the minimum code size and pixel mask of the designed
// writer (from the global table that the screen writer recorded in file).
int gif_write_image_compact(GifWriter* file, std::uint16_t width, std::uint16_t height);

}  // namespace talvinor
