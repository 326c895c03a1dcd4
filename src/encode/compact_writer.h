// Writing the canvas as the output's one image with the smallest usual LZW stream (the whole
// 4,096-code string table, a clear code only when it is full) behind the shortest global table
// that shows its pixels in their colours.
#pragma once

#include <cstdint>

#include "encode/row_source.h"
#include "gif/gif_file.h"

namespace talvinor {

// Writes the start of the output and its one image. The canvas is read first, as far as
// plan_colours needs: the screen descriptor and global table (as gif_write_screen writes them)
// hold the smallest power of two of entries, 2 at the least, that shows every pixel in its colour,
// so that a picture of few colours does not carry the rest of a 256-entry table. count entries of
// palette are the table as the designed conversion would write it (pixels past it are masked into
// it as there). The pixels keep their indices where no renumbering makes the file smaller; else
// the colours in use are numbered again (unused ones dropped, duplicates merged). Then the image:
// a descriptor at 0,0 of width x height (its packed byte as the designed writer fills it for this
// table), the minimum code size of the table (2 bits at the least), the current canvas area (which
// must be the whole screen, read row by row) as LZW data in sub-blocks of 255 bytes, and the block
// terminator. The code stream is the standard one: a clear code first, each code as wide as a
// decoder reads it, a clear code as soon as code 4,095 has been assigned. Prints the same progress
// lines as gif_write_image. 0, or -1 at the first write that fails.
int gif_write_compact(GifWriter* file, std::uint16_t width, std::uint16_t height,
                      std::uint16_t count, const std::uint8_t* palette,
                      std::uint8_t color_resolution);
// The same with the rows, and the progress lines, from rows; -1 also when the rows stop coming.
int gif_write_compact(GifWriter* file, std::uint16_t width, std::uint16_t height,
                      std::uint16_t count, const std::uint8_t* palette,
                      std::uint8_t color_resolution, RowSource& rows);

}  // namespace talvinor
