/*
 * Starts a GIF file by turning a colour count into the table size the format can express, which is
 * a power of two. That size goes three ways: into the writer record for later stages, into the
 * packed byte of the header, and into the number of zero bytes that pad the palette.
 */
#include "gif/screen_writer.h"

#include <bit>
#include <cassert>
#include <cstdio>

namespace talvinor {
namespace {

constexpr std::uint8_t kGlobalTableFlag = 0x80;  // packed byte, bit 7

}  // namespace

// Works on the highest index, n - 1: 4 entries give 3 and 2 bits, 5 give 4 and 3 bits. One entry
// needs its own case, since bit_width(0) is 0.
int bits_for_count(std::uint16_t n) {
  const auto v = static_cast<std::uint16_t>(n - 1);  // n == 0 wraps to 65535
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
    // The low three bits store the size less one: 5 colours need 3 bits, so this gives 82h and the
    // table has 8 entries.
    packed = static_cast<std::uint8_t>(kGlobalTableFlag | (bits - 1));
  } else {
    file->global_bits = 0;
    file->global_count = 0;
  }
  packed = static_cast<std::uint8_t>(packed | (color_resolution - 1) << 4);

  const std::uint8_t head[13] = {'G',
                                 'I',
                                 'F',
                                 '8',
                                 '7',
                                 'a',
                                 static_cast<std::uint8_t>(width & 0xFF),
                                 static_cast<std::uint8_t>(width >> 8),
                                 static_cast<std::uint8_t>(height & 0xFF),
                                 static_cast<std::uint8_t>(height >> 8),
                                 packed,
                                 0,   // background index
                                 0};  // no pixel aspect ratio
  if (std::fwrite(head, sizeof head, 1, file->stream) != 1) return -1;
  if (count <= 0) return 0;
  const auto entries = static_cast<std::size_t>(count);
  if (std::fwrite(palette, 3, entries, file->stream) != entries) return -1;
  // For 5 colours this runs from byte 15 to 24, adding three black entries.
  for (std::size_t pad = entries * 3; pad < std::size_t{file->global_count} * 3; ++pad) {
    static_cast<void>(std::fputc(0, file->stream));  // a lost pad byte shows in the close
  }
  return 0;
}

}  // namespace talvinor
