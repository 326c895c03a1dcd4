/*
 * Builds GIF bytes piece by piece: each builder call appends to one buffer and returns the
 * builder, so the order of calls is the order of blocks and nothing checks it. The free functions
 * turn LZW codes into bytes, either with given widths, with widths tracked as a decoder would, or
 * with a fixed width kept by frequent clears.
 */
#include "support/gif_builder.h"

namespace talvinor::test {

// The signature must have at least 6 characters. A set top bit in packed appends a table at once,
// sized by the low three bits: 0x81 gives 1 << 2 = 4 entries.
GifBuilder& GifBuilder::screen(std::uint16_t width, std::uint16_t height, std::uint8_t packed,
                               const char* signature) {
  bytes_.insert(bytes_.end(), signature, signature + 6);
  put_le16(bytes_, width);
  put_le16(bytes_, height);
  bytes_.push_back(packed);
  bytes_.push_back(0);  // background
  bytes_.push_back(0);  // aspect ratio
  if ((packed & 0x80) != 0) color_table(1 << ((packed & 7) + 1));
  return *this;
}

GifBuilder& GifBuilder::color_table(int entries, std::uint8_t seed) {
  for (int i = 0; i < entries; ++i) {
    // Wraps at 256: entry 200 with seed 100 becomes 44.
    const auto grey = static_cast<std::uint8_t>(i + seed);
    bytes_.insert(bytes_.end(), {grey, grey, static_cast<std::uint8_t>(255 - grey)});
  }
  return *this;
}

GifBuilder& GifBuilder::image(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                              std::uint16_t height, std::uint8_t packed) {
  bytes_.push_back(0x2C);
  put_le16(bytes_, left);
  put_le16(bytes_, top);
  put_le16(bytes_, width);
  put_le16(bytes_, height);
  bytes_.push_back(packed);
  // The seed of 100 makes a local table differ from a global one built with another seed, so using
  // the wrong table shows in the colours.
  if ((packed & 0x80) != 0) color_table(1 << ((packed & 7) + 1), 100);
  return *this;
}

GifBuilder& GifBuilder::data(std::uint8_t min_code_size, const Bytes& lzw, std::size_t chunk) {
  bytes_.push_back(min_code_size);
  return raw(frame_sub_blocks(lzw, chunk));
}

GifBuilder& GifBuilder::plain_image(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                                    std::uint16_t height, std::uint8_t min_code_size,
                                    const Bytes& pixels, std::uint8_t packed) {
  image(left, top, width, height, packed);
  return data(min_code_size, plain_lzw(min_code_size, pixels));
}

GifBuilder& GifBuilder::comment(const std::string& text) {
  bytes_.insert(bytes_.end(), {0x21, 0xFE});
  return raw(frame_sub_blocks(Bytes(text.begin(), text.end())));
}

GifBuilder& GifBuilder::raw(const Bytes& more) {
  bytes_.insert(bytes_.end(), more.begin(), more.end());
  return *this;
}

GifBuilder& GifBuilder::trailer() {
  bytes_.push_back(0x3B);
  return *this;
}

// Packs codes lowest bit first. Codes 4, 1, 5 of 3 bits each give 4 + 8 + 320 = 332, written as
// 0x4C and then 0x01 for the last bit. A value must fit its width, or it spills into the next
// code.
Bytes pack_codes(const std::vector<Code>& codes) {
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const Code& code : codes) {
    acc |= std::uint32_t{code.value} << bits;
    bits += code.width;
    while (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
  return out;
}

// Gives each code the width a decoder expects at that point. With a minimum size of 2, next starts
// at 6; the first code after a clear defines nothing, the second and third raise it to 8, and the
// fourth is 4 bits wide.
Bytes pack_as_decoder_reads(std::uint8_t min_code_size, const std::vector<std::uint16_t>& codes) {
  const int clear = 1 << min_code_size;
  int width = min_code_size + 1;
  int next = clear + 2;
  bool first = true;
  std::vector<Code> widths;
  for (const std::uint16_t code : codes) {
    widths.push_back({code, width});
    if (code == clear) {
      width = min_code_size + 1;
      next = clear + 2;
      first = true;
      continue;
    }
    if (code == clear + 1) continue;
    if (first) {
      first = false;
      continue;
    }
    if (next < 4096) {
      ++next;
      // Widths stop at 12 bits, even once the table is full.
      if (next == (1 << width) && width < 12) ++width;
    }
  }
  return pack_codes(widths);
}

// Needs a minimum code size of at least 2, as run would otherwise be 0, and pixel values below
// clear. With size 2, pixels 0, 1, 2 become the codes 4, 0, 1, 4, 2, 5.
Bytes plain_lzw(std::uint8_t min_code_size, const Bytes& pixels) {
  const auto clear = static_cast<std::uint16_t>(1 << min_code_size);
  const int width = min_code_size + 1;
  // After a clear, the k-th code (k >= 2) defines entry clear + k, and the width grows once entry
  // 2 * clear - 1 is defined; a clear after every clear - 2 codes keeps it fixed.
  const std::size_t run = clear - 2u;
  std::vector<Code> codes;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (i % run == 0) codes.push_back({clear, width});
    codes.push_back({pixels[i], width});
  }
  // The loop adds no clear when there are no pixels.
  if (pixels.empty()) codes.push_back({clear, width});
  codes.push_back({static_cast<std::uint16_t>(clear + 1), width});
  return pack_codes(codes);
}

}  // namespace talvinor::test
