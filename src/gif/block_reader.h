// Reading the parts of a GIF stream that are not image data.
#pragma once

#include <cstdint>

#include "gif/gif_file.h"

namespace talvinor {

// Signature and logical screen descriptor, 13 bytes. 0, or -1 on a short read or a bad signature
// (the record is then unchanged).
int gif_read_screen(GifReader* file);

// The 9 bytes after an image separator. 0, or -1 on a short read (the record is then unchanged).
int gif_read_image_desc(GifReader* file);

// count RGB entries into destination. 0 when all were read; -1 otherwise, with the whole entries
// read before the input ended left in destination.
int gif_read_color_table(GifReader* file, std::uint16_t count, std::uint8_t* destination);

// The label and sub-blocks after an extension introducer, dropped. The label (0..255), or -1 when the
// input ends at the label or inside a sub-block.
int gif_skip_extension(GifReader* file);

// Data sub-blocks up to and including the block terminator, dropped. 0 at the terminator or when the
// input ends where a size byte is due; -1 when it ends inside a sub-block.
int gif_skip_sub_blocks(GifReader* file);

}  // namespace talvinor
