// Writing the parts of the output that are not image data: the signature, the logical screen
// descriptor and global colour table, and the image descriptor.
#pragma once

#include <cstdint>

#include "gif/gif_file.h"

namespace talvinor {

// Bits needed to index a table of n entries: the smallest b in 1..16 with 2 ** b >= n, where n == 0
// counts as 65,536.
int bits_for_count(std::uint16_t n);

// Writes "GIF87a", the screen descriptor and, when count > 0, count palette entries padded with
// zero entries to a power of two. Records the screen and table in the writer before writing
// anything. 0, or -1 when the descriptor or the palette entries cannot be written.
int gif_write_screen(GifWriter* file, std::uint16_t width, std::uint16_t height, std::int16_t count,
                     const std::uint8_t* palette, std::uint8_t color_resolution);

// Writes an image separator and descriptor at left, top of width x height, with this packed byte.
// 0, or -1 when it cannot be written.
int gif_write_image_desc(GifWriter* file, std::uint16_t left, std::uint16_t top,
                         std::uint16_t width, std::uint16_t height, std::uint8_t packed);

}  // namespace talvinor
