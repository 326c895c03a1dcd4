// Decoding one input image's LZW data onto the canvas.
#pragma once

#include "gif/gif_file.h"

namespace talvinor {

// Reads the image's minimum code size and data and paints every pixel that lies inside both the
// image's rectangle and the screen, through the canvas whose area is the image's rectangle.
// 0 once the end code is met (or the data ends); -1 when the minimum code size byte is missing or
// not 2..8, or a code lies above the next free table entry. The table's input_ended tells whether
// the image's block terminator (or the end of the input) has been read.
int gif_decode_image(GifFile* file);

}  // namespace talvinor
