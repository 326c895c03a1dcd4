/*
 * Parses the framing of a GIF from the reader's stream, front to back. Every call consumes bytes
 * from where the one before stopped, so calls must follow the file's own order. The screen and
 * image descriptors go whole into a local array before the record is touched. Everything of
 * variable length is a chain of sub-blocks, and the skipping functions share one loop that runs to
 * the zero size byte.
 */
#include "gif/block_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gif/gif_format.h"
#include "platform/platform.h"

namespace talvinor {
namespace {

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool read_all(GifReader* file, std::uint8_t* into, std::size_t bytes) {
  // One item of the full length, so a partial read counts as failure. A length of 0 would fail
  // too, so callers deal with a zero size first.
  return std::fread(into, bytes, 1, file->stream) == 1;
}

}  // namespace

int gif_read_screen(GifReader* file, ScreenFault* fault) {
  std::uint8_t bytes[kScreenBytes];
  // Counted in single bytes, so that a short read still shows how far it got: 4 bytes give
  // kNotGif, a good signature and 4 more give kEndsEarly.
  const std::size_t got = std::fread(bytes, 1, sizeof bytes, file->stream);
  ScreenFault found = ScreenFault::kNone;
  if (got < kSignatureBytes || bytes[0] != 'G' || bytes[1] != 'I' || bytes[2] != 'F' ||
      !is_digit(bytes[3]) || !is_digit(bytes[4]) || !is_letter(bytes[5])) {
    found = ScreenFault::kNotGif;
  } else if (got < sizeof bytes) {
    found = ScreenFault::kEndsEarly;
  }
  if (fault != nullptr) *fault = found;
  if (found != ScreenFault::kNone) return -1;
  const std::uint8_t packed = bytes[10];
  const bool has_table = (packed & kGlobalTableFlag) != 0;
  // For example, packed 0xF7 has the table flag set, resolution 7 + 1 = 8 and 7 + 1 = 8 table
  // bits, hence 256 entries.
  const auto resolution = static_cast<std::uint8_t>(((packed >> kResolutionShift) & 7) + 1);
  const std::uint8_t table_bits = table_bits_of(packed);  // also without a table

  std::memcpy(file->version, bytes + 3, 3);
  file->version[3] = '\0';
  file->has_global_table = has_table ? 1 : 0;
  file->color_resolution = resolution;
  file->global_bits = table_bits;
  file->background = bytes[11];
  file->global_count = static_cast<std::uint16_t>(1u << table_bits);
  file->screen_width = le16(bytes + 6);
  file->screen_height = le16(bytes + 8);
  return 0;
}

int gif_read_image_desc(GifReader* file) {
  std::uint8_t bytes[kImageDescBytes];
  if (!read_all(file, bytes, sizeof bytes)) return -1;
  const std::uint8_t packed = bytes[8];
  const bool has_table = (packed & kLocalTableFlag) != 0;

  file->has_local_table = has_table ? 1 : 0;
  file->interlaced = (packed & kInterlaceFlag) != 0 ? 1 : 0;
  file->local_bits = has_table ? table_bits_of(packed) : std::uint8_t{0};
  file->local_count = static_cast<std::uint16_t>(has_table ? 1u << file->local_bits : 0u);
  file->image_left = le16(bytes);
  file->image_top = le16(bytes + 2);
  file->image_width = le16(bytes + 4);
  file->image_height = le16(bytes + 6);
  return 0;
}

int gif_read_color_table(GifReader* file, std::uint16_t count, std::uint8_t* destination) {
  // Through a buffer of its own, so that the bytes of an entry cut short never reach the
  // destination: only whole entries do.
  std::uint8_t entries[256 * 3];
  std::size_t whole = 0;
  for (std::size_t left = count; left > 0;) {
    const std::size_t part = std::min<std::size_t>(left, 256);
    // Items of 3 bytes make got a count of whole entries. With 10 bytes left for 4 entries, got is
    // 3, 9 bytes are copied and the result is -1.
    const std::size_t got = std::fread(entries, 3, part, file->stream);
    std::memcpy(destination + 3 * whole, entries, 3 * got);
    whole += got;
    if (got < part) return -1;
    left -= part;
  }
  return 0;
}

int gif_skip_sub_blocks(GifReader* file) {
  std::uint8_t dropped[255];
  for (;;) {
    const int size = platform::read_byte(file->stream);
    if (size == EOF || size == 0) return 0;
    if (!read_all(file, dropped, static_cast<std::size_t>(size))) return -1;
  }
}

int gif_skip_image_data(GifReader* file) {
  // The skip gives 0 both at the terminator and at the end of input; the end-of-file flag tells
  // them apart. It must be tested last, after the reads that can set it.
  if (platform::read_byte(file->stream) == EOF || gif_skip_sub_blocks(file) != 0 ||
      std::feof(file->stream) != 0) {
    return -1;
  }
  return 0;
}

int gif_read_sub_block(GifReader* file, std::uint8_t* data) {
  const int size = platform::read_byte(file->stream);
  if (size == EOF) return -1;
  if (size > 0 && !read_all(file, data, static_cast<std::size_t>(size))) return -1;
  return size;
}

int gif_skip_extension(GifReader* file) {
  const int label = platform::read_byte(file->stream);
  if (label == EOF) return -1;
  return gif_skip_sub_blocks(file) == 0 ? label : -1;
}

int gif_read_extension(GifReader* file, GraphicControl& control) {
  const int label = platform::read_byte(file->stream);
  if (label == EOF) return -1;
  if (label != kGraphicControlLabel) return gif_skip_sub_blocks(file) == 0 ? label : -1;
  return gif_read_graphic_control(file, control) == 0 ? label : -1;
}

int gif_read_graphic_control(GifReader* file, GraphicControl& control) {
  const int size = platform::read_byte(file->stream);
  // A zero size is already the terminator. Skipping on from here would swallow the blocks that
  // follow.
  if (size == EOF || size == 0) return 0;  // no fields: the image keeps the defaults
  std::uint8_t fields[255];
  if (!read_all(file, fields, static_cast<std::size_t>(size))) return -1;
  // A shorter first sub-block leaves control as it was; in a longer one the extra bytes are
  // ignored. Fields 05 0A 00 02 give disposal 1, transparent index 2 and delay 10.
  if (size >= kGraphicControlBytes) {
    const std::uint8_t packed = fields[0];
    control.disposal = disposal_of(packed);
    control.has_transparent = (packed & kTransparentFlag) != 0;
    control.delay = le16(fields + 1);
    control.transparent = fields[3];
  }
  return gif_skip_sub_blocks(file);
}

}  // namespace talvinor
