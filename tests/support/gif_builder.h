// Builds small GIF streams in tests, block by block, so that each test shows the bytes it feeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/gif_bytes.h"

namespace talvinor::test {

class GifBuilder {
 public:
  // Signature and screen descriptor; a global table of 2 ** ((packed & 7) + 1) grey entries follows
  // when bit 7 of packed is set.
  GifBuilder& screen(std::uint16_t width, std::uint16_t height, std::uint8_t packed,
                     const char* signature = "GIF89a");
  GifBuilder& color_table(int entries, std::uint8_t seed = 0);
  GifBuilder& image(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                    std::uint16_t height, std::uint8_t packed = 0);
  // The minimum code size byte, the LZW bytes cut into sub-blocks of at most chunk bytes, and the
  // block terminator.
  GifBuilder& data(std::uint8_t min_code_size, const Bytes& lzw, std::size_t chunk = 255);
  // A whole image of pixels, encoded without compression (see plain_lzw).
  GifBuilder& plain_image(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                          std::uint16_t height, std::uint8_t min_code_size, const Bytes& pixels,
                          std::uint8_t packed = 0);
  GifBuilder& comment(const std::string& text);
  GifBuilder& raw(const Bytes& more);
  GifBuilder& trailer();

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A code with the width it is packed at.
struct Code {
  std::uint16_t value;
  int width;
};

// Packs codes least significant bit first, as GIF image data lays them out.
Bytes pack_codes(const std::vector<Code>& codes);

// The codes as a standard decoder reads them: every code after the first that follows a clear
// defines an entry, widening at 2 ** width, up to 12 bits, and a full table stays full.
Bytes pack_as_decoder_reads(std::uint8_t min_code_size, const std::vector<std::uint16_t>& codes);

// Pixels as root codes only, with a clear code often enough that the width never grows; starts with
// a clear code and ends with the end code.
Bytes plain_lzw(std::uint8_t min_code_size, const Bytes& pixels);

}  // namespace talvinor::test
