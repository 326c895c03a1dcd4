// Writing the canvas as the output's one image.
#pragma once

#include <cstdint>

#include "encode/code_packer.h"
#include "encode/row_source.h"
#include "gif/gif_file.h"

namespace talvinor {

// Writes the image descriptor, the LZW minimum code size, the current canvas area (width x height
// pixels, read row by row) as LZW data sub-blocks, and the block terminator. Prints a progress line
// every ten rows. 0, or -1 at the first write that fails.
int gif_write_image(GifWriter* file, std::uint16_t width, std::uint16_t height, std::uint16_t left,
                    std::uint16_t top);
// The same with the rows, and the progress lines, from rows; -1 also when the rows stop coming.
int gif_write_image(GifWriter* file, std::uint16_t width, std::uint16_t height, std::uint16_t left,
                    std::uint16_t top, RowSource& rows);

// Emits the clear code at the cursor's width, empties the string table and starts its codes at
// the minimum code size + 1. 0, or -1 when writing a sub-block failed.
int encode_reset(GifWriter* file, CodeCursor& cursor);

}  // namespace talvinor
