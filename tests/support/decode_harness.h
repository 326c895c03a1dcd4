// Decodes one image's data from bytes onto a fresh canvas, for the decoder's tests.
#pragma once

#include <cstdint>

#include "decode/lzw_decoder.h"
#include "support/gif_builder.h"

namespace talvinor::test {

struct ImageSpec {
  std::uint16_t screen_width = 4, screen_height = 4;
  std::uint16_t left = 0, top = 0, width = 2, height = 2;
  bool interlaced = false;
  std::uint8_t global_bits = 1;
  std::uint8_t background = 0;  // what every canvas pixel holds before the image
};

struct Decoded {
  DecodeOutcome outcome = DecodeOutcome::kEnded;
  Bytes canvas;       // the screen after the image, row by row
  int next_byte = 0;  // what the block walk reads next
};

// data is what follows the image descriptor: the minimum code size byte, then the sub-blocks.
Decoded decode_image(const ImageSpec& spec, const Bytes& data);

}  // namespace talvinor::test
