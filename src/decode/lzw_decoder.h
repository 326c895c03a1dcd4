// Decoding one input image's LZW data onto the canvas.
#pragma once

#include "common/pixel_map.h"
#include "gif/gif_file.h"

namespace talvinor {

// How an image's data ended. In every case but kInputEnded the image's sub-blocks have been read
// through their block terminator, so the block walk goes on at the next block.
enum class DecodeOutcome {
  kEnded,         // the end code, or the data ran out at the block terminator
  kStoppedEarly,  // a code above the next free table entry; the rest of the data is passed over
  kBadCodeSize,   // a minimum code size outside 2..8; the data is passed over unread
  kInputEnded,    // the input ended inside the image's data
};

// How an image's data ended, and whether every pixel of its rectangle got its place (an empty
// rectangle counts as filled; an image whose data was never decoded, as not).
struct DecodeResult {
  DecodeOutcome outcome;
  bool filled;
};

// Reads the image's minimum code size and data and paints every pixel that lies inside both the
// image's rectangle and the screen, through the canvas whose area is the image's rectangle. An
// image cut short keeps what was painted.
//
// With a pixel map (render mode) each image row is decoded apart and composed into the canvas
// through the map when complete, or when the data ends inside it: transparent pixels are left
// as they are and the others get their output index.
DecodeResult gif_decode_image(GifReader* file, PixelMap* map = nullptr);

}  // namespace talvinor
