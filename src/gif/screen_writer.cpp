/*
 * Writes the output's header parts to the writer's stream. The screen call comes first: it rounds
 * the palette size up to a power of two, keeps the result in the record, and sends descriptor,
 * entries and padding in that order. Image descriptors follow, with a packed byte that the caller
 * has built.
 */
#include "gif/screen_writer.h"

#include <bit>
#include <cassert>
#include <cstdio>

#include "gif/gif_format.h"

namespace talvinor {

int bits_for_count(std::uint16_t n) {
  const auto v = static_cast<std::uint16_t>(n - 1);  // n == 0 wraps to 65535
  // The width of n - 1 keeps exact powers of two from rounding up: 4 entries give 2 bits, 5 give
  // 3. One entry would give 0 bits, so it is raised to 1.
  return v == 0 ? 1 : std::bit_width(v);
}

int gif_write_screen(GifWriter* file, std::uint16_t width, std::uint16_t height, std::int16_t count,
                     const std::uint8_t* palette, std::uint8_t color_resolution) {
  assert(count >= 0 && count <= 256);
  assert(color_resolution >= 1 && color_resolution <= 8);
  file->screen_width = width;
  file->screen_height = height;
  std::uint8_t packed = 0;
  if (count > 0) {
    const int bits = bits_for_count(static_cast<std::uint16_t>(count));
    file->global_bits = static_cast<std::uint8_t>(bits);
    file->global_count = static_cast<std::uint16_t>(1u << bits);
    packed = static_cast<std::uint8_t>(kGlobalTableFlag | (bits - 1));
  } else {
    file->global_bits = 0;
    file->global_count = 0;
  }
  // Five colours at resolution 8 give 0x80 | 2 | 0x70 = 0xF2.
  packed = static_cast<std::uint8_t>(packed | (color_resolution - 1) << kResolutionShift);

  // The background index and the pixel aspect ratio stay 0: none.
  std::uint8_t head[kScreenBytes] = {'G', 'I', 'F', '8', '7', 'a'};
  put_le16(head + 6, width);
  put_le16(head + 8, height);
  head[10] = packed;
  if (std::fwrite(head, sizeof head, 1, file->stream) != 1) return -1;
  if (count <= 0) return 0;
  const auto entries = static_cast<std::size_t>(count);
  if (std::fwrite(palette, 3, entries, file->stream) != entries) return -1;
  // A decoder takes the table's length from the packed byte, so without the padding it would read
  // later blocks as colours. Five entries fill 15 bytes of 24, leaving 9 zeros.
  for (std::size_t pad = entries * 3; pad < std::size_t{file->global_count} * 3; ++pad) {
    static_cast<void>(std::fputc(0, file->stream));  // a lost pad byte shows in the close
  }
  return 0;
}

int gif_write_image_desc(GifWriter* file, std::uint16_t left, std::uint16_t top,
                         std::uint16_t width, std::uint16_t height, std::uint8_t packed) {
  std::uint8_t descriptor[1 + kImageDescBytes] = {kImageSeparator};
  put_le16(descriptor + 1, left);
  put_le16(descriptor + 3, top);
  put_le16(descriptor + 5, width);
  put_le16(descriptor + 7, height);
  descriptor[9] = packed;
  return std::fwrite(descriptor, sizeof descriptor, 1, file->stream) == 1 ? 0 : -1;
}

}  // namespace talvinor
