// Encodes a canvas of given pixels as the output's image, for the encoder's tests.
#pragma once

#include <cstdint>
#include <string>

#include "gif/gif_file.h"
#include "support/gif_builder.h"

namespace talvinor::test {

struct Encoded {
  int result = 0;
  Bytes file;                // the whole output: screen, table, image, trailer
  std::size_t image_at = 0;  // offset of the image descriptor in file
  std::string printed;       // the encoder's progress lines
};

// A writer of a new file by name, as the program's output would be before it gets its name.
GifWriter* open_writer(const char* name);

Encoded encode_pixels(std::uint16_t width, std::uint16_t height, std::int16_t global_count,
                      const Bytes& pixels);

}  // namespace talvinor::test
