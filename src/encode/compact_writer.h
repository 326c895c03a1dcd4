// Writing the canvas as the output's one image with the smallest usual LZW stream: the whole
// 4,096-code string table, a clear code only when it is full.
#pragma once

#include <cstdint>

#include "gif/gif_file.h"

namespace talvinor {

// Writes the output's one image: an image descriptor at 0,0 of width x height, the LZW minimum
// code size, the current canvas area (which must be the whole screen, read row by row, each pixel
// masked by the global table that the screen writer recorded in file) as LZW data in sub-blocks of
// 255 bytes, and the block terminator. The code stream is the standard one: a clear code first,
// each code as wide as a decoder reads it, a clear code as soon as code 4,095 has been assigned.
// The minimum code size is the smallest that holds every pixel on the canvas: a picture that uses
// only the low entries of a large table needs fewer bits per code, and every decoder takes the
// codes below the clear code as the pixels of their own value, whatever the table's size. Prints
// the same progress lines as gif_write_image. 0, or -1 at the first write that fails.
int gif_write_image_compact(GifWriter* file, std::uint16_t width, std::uint16_t height);

}  // namespace talvinor
