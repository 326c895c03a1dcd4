// Encodes a canvas of given pixels as the output's image, for the encoder's tests.
#pragma once

#include <cstdint>
#include <string>

#include "support/gif_builder.h"

namespace talvinor::test {

struct Encoded {
  int result = 0;
  Bytes file;           // the whole output: screen, table, image, trailer
  std::size_t image_at = 0;  // offset of the image descriptor in file
  std::string printed;  // the encoder's progress lines
};

Encoded encode_canvas(std::uint16_t width, std::uint16_t height, std::int16_t global_count,
                      const Bytes& pixels);

}  // namespace talvinor::test
