// Reading the parts of a GIF stream that are not image data.
#pragma once

#include <cstdint>

#include "gif/gif_file.h"

namespace talvinor {

// Why gif_read_screen found no screen: the first six bytes are not a GIF signature (or the input
// ends before six), or the input ends after a signature and before the descriptor's last byte.
enum class ScreenFault { kNone, kNotGif, kEndsEarly };

// Signature and logical screen descriptor, 13 bytes. 0, or -1 on a short read or a bad signature
// (the record is then unchanged, and fault, when given, says which).
int gif_read_screen(GifReader* file, ScreenFault* fault = nullptr);

// One data sub-block: its size byte and that many bytes into data (255 at most). The size, 0 for
// the block terminator, or -1 when the input ends first.
int gif_read_sub_block(GifReader* file, std::uint8_t* data);

// The 9 bytes after an image separator. 0, or -1 on a short read (the record is then unchanged).
int gif_read_image_desc(GifReader* file);

// count RGB entries into destination. 0 when all were read; -1 otherwise, with the whole entries
// read before the input ended left in destination.
int gif_read_color_table(GifReader* file, std::uint16_t count, std::uint8_t* destination);

// What a graphic control extension says about the image after it.
struct GraphicControl {
  std::uint8_t disposal = 0;     // 0..7: what becomes of the frame before the next image
  bool has_transparent = false;  // the transparent index is not painted
  std::uint8_t transparent = 0;  // the index left unpainted when has_transparent
  std::uint16_t delay = 0;       // hundredths of a second
};

// The sub-blocks after a graphic control extension's label: its fields (from a first sub-block of
// at least 4 bytes) go into control, the rest is dropped. 0, or -1 when the input ends inside a
// sub-block.
int gif_read_graphic_control(GifReader* file, GraphicControl& control);

// The label and sub-blocks after an extension introducer. A graphic control extension's fields
// (label F9h, first sub-block of at least 4 bytes) go into control; every other extension is
// dropped as gif_skip_extension drops it. The label (0..255), or -1 when the input ends at the
// label or inside a sub-block.
int gif_read_extension(GifReader* file, GraphicControl& control);

// The label and sub-blocks after an extension introducer, dropped. The label (0..255), or -1 when
// the input ends at the label or inside a sub-block.
int gif_skip_extension(GifReader* file);

// Data sub-blocks up to and including the block terminator, dropped. 0 at the terminator or when
// the input ends where a size byte is due; -1 when it ends inside a sub-block.
int gif_skip_sub_blocks(GifReader* file);

// An image's data passed over unread, as the decoder reads it: the minimum code size byte, then
// the sub-blocks through the block terminator. 0, or -1 when the input ends first.
int gif_skip_image_data(GifReader* file);

}  // namespace talvinor
