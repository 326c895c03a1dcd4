/*
 * Judges an output GIF against its input and returns the first difference as text, or an empty
 * string when all holds. One offset moves from the header through the colour table, image
 * descriptor and sub-blocks to the trailer, and each size is checked before the bytes are read.
 * The joined LZW data goes to a separate walk, which follows the code widths and counts pixels.
 * Pixel values are not compared here.
 */
#include "support/output_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace talvinor::test {
namespace {

constexpr std::size_t kHeaderSize = 13;  // signature and screen descriptor
constexpr std::uint8_t kImageSeparator = 0x2C;
constexpr std::uint8_t kExtensionIntroducer = 0x21;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kGlobalTableFlag = 0x80;  // screen packed byte, bit 7
constexpr std::uint8_t kLocalTableFlag = 0x80;   // image packed byte, bit 7
constexpr std::uint8_t kInterlaceFlag = 0x40;    // image packed byte, bit 6
constexpr std::uint8_t kTableSizeBits = 0x07;    // bits 2..0 of either packed byte
constexpr int kMaxCodes = 4096;

std::size_t table_entries(std::uint8_t packed) {
  return std::size_t{2} << (packed & kTableSizeBits);
}

std::string size_text(std::uint16_t width, std::uint16_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

// Follows the codes as a decoder would but keeps only each entry's length, enough to count pixels.
// With a minimum code size of 2, clear is 4, end is 5, the first free entry is 6 and codes start 3
// bits wide.
std::string check_lzw_codes(const Bytes& data, int min_code_size, std::uint64_t pixels) {
  const int clear = 1 << min_code_size;
  const int end = clear + 1;
  int width = min_code_size + 1;
  int next = clear + 2;
  int previous = -1;  // -1 right after a clear code: the next code must be a root
  // Roots have length 1. A clear need not reset the rest, since a code above next is refused and
  // each entry is rewritten before next passes it.
  std::vector<std::uint32_t> length(kMaxCodes, 1);
  std::uint64_t seen = 0;
  std::size_t bit = 0;
  const std::size_t bits = data.size() * 8;
  for (long index = 0;; ++index) {
    if (bits - bit < static_cast<std::size_t>(width)) {
      return "output image data ends without an end code, after " + std::to_string(seen) + " of " +
             std::to_string(pixels) + " pixels: " + std::to_string(bits - bit) +
             " bits are left where a " + std::to_string(width) + "-bit code is due";
    }
    int code = 0;
    // Lowest bit first: byte 0x44 at width 3 gives 4, then 0 from the next three bits.
    for (int k = 0; k < width; ++k, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1) << k;
    if (index == 0 && code != clear) return "output image data does not begin with a clear code";
    if (code == clear) {
      width = min_code_size + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) break;
    std::uint32_t n = 0;
    if (previous < 0) {
      if (code > clear) {
        return "output code " + std::to_string(code) + " right after a clear code is no root";
      }
      n = 1;
    } else {
      if (code > next) {
        return "output code " + std::to_string(code) + " lies above the next free entry " +
               std::to_string(next);
      }
      // A code equal to next names the entry this very step defines: the previous string plus its
      // own first pixel. With next at 6, code 1 and then 6 count 1 and 2 pixels.
      n = code == next ? length[static_cast<std::size_t>(previous)] + 1
                       : length[static_cast<std::size_t>(code)];
      if (next < kMaxCodes) {
        length[static_cast<std::size_t>(next)] = length[static_cast<std::size_t>(previous)] + 1;
        ++next;
        // Entry 7 takes next to 8, so the code after it is read at 4 bits; widening stops at 12.
        if (next == (1 << width) && width < 12) ++width;
      }
    }
    previous = code;
    seen += n;
    if (seen > pixels) {
      return "output image data holds more than the " + std::to_string(pixels) +
             " pixels of the screen";
    }
  }
  if (seen != pixels) {
    return "output image data holds " + std::to_string(seen) + " pixels, the screen " +
           std::to_string(pixels);
  }
  // Bits round up to whole bytes: an end code that stops at bit 12 uses 2 bytes, and a third is
  // refused.
  const std::size_t used = (bit + 7) / 8;
  if (used != data.size()) {
    return "output image data has " + std::to_string(data.size() - used) +
           " bytes after its end code";
  }
  for (; bit < bits; ++bit) {
    if (((data[bit / 8] >> (bit % 8)) & 1) != 0)
      return "output image data has bits after its end code";
  }
  return "";
}

// kept_entries picks the table rule: 0 wants the size the input declares, kAnyTable takes any size
// and skips the colours, and another value must be the exact size. The colours are compared in the
// first and last case.
std::string check_plain_output(const Bytes& out, const Bytes& input, std::size_t kept_entries) {
  if (input.size() < kHeaderSize) return "the input is shorter than a signature and screen";
  const std::uint16_t width = le16(input, 6);
  const std::uint16_t height = le16(input, 8);
  const std::uint8_t in_packed = input[10];
  const bool in_has_table = (in_packed & kGlobalTableFlag) != 0;
  // Counts bytes, limited to what the input really holds, so a cut-off table is not read past its
  // end.
  const std::size_t in_table_read =
      in_has_table ? std::min(input.size() - kHeaderSize, 3 * table_entries(in_packed)) : 0;

  if (out.size() < kHeaderSize) return "output is shorter than a signature and screen descriptor";
  if (std::memcmp(out.data(), "GIF87a", 6) != 0) {
    return "output signature is \"" + std::string(out.begin(), out.begin() + 6) +
           "\", not \"GIF87a\"";
  }
  if (le16(out, 6) != width || le16(out, 8) != height) {
    return "output screen is " + size_text(le16(out, 6), le16(out, 8)) + ", input screen is " +
           size_text(width, height);
  }
  const std::uint8_t packed = out[10];
  if ((packed & kGlobalTableFlag) == 0) return "output has no global color table";
  const std::size_t entries = table_entries(packed);
  if (kept_entries != 0 && kept_entries != kAnyTable && entries != kept_entries) {
    return "output global table has " + std::to_string(entries) + " entries, not " +
           std::to_string(kept_entries);
  }
  // The size bits count even when the input's table flag is clear; the output must then have a
  // table of that size, all zero.
  if (kept_entries == 0 && entries != table_entries(in_packed)) {
    return "output global table has " + std::to_string(entries) + " entries, input declares " +
           std::to_string(table_entries(in_packed));
  }
  std::size_t at = kHeaderSize;
  if (out.size() - at < 3 * entries) return "output ends inside its global color table";
  // Entries the input holds whole are copied; a cut-off input table leaves the rest zero, except
  // that the bytes of a last, partial entry may be kept.
  const std::size_t whole = in_table_read / 3 * 3;
  // If the input holds 7 table bytes, whole is 6: bytes 0 to 5 must match, byte 6 may match or be
  // zero, and those after it must be zero.
  for (std::size_t i = 0; i < 3 * entries && kept_entries != kAnyTable; ++i) {
    const std::uint8_t got = out[at + i];
    const std::uint8_t in = i < in_table_read ? input[kHeaderSize + i] : 0;
    const bool ok = i < whole ? got == in : i < in_table_read ? got == in || got == 0 : got == 0;
    if (!ok) {
      return "output global table entry " + std::to_string(i / 3) + " differs from " +
             (!in_has_table       ? "all zero (input has no global table)"
              : i < in_table_read ? "the input's"
                                  : "zero (input's table ends before it)");
    }
  }
  at += 3 * entries;

  if (at >= out.size()) return "output ends before its image";
  if (out[at] == kExtensionIntroducer) {
    return "output has an extension block at offset " + std::to_string(at);
  }
  if (out[at] != kImageSeparator) {
    return "output has byte " + std::to_string(out[at]) + " at offset " + std::to_string(at) +
           " where its image separator belongs";
  }
  ++at;
  if (out.size() - at < 9) return "output ends inside its image descriptor";
  const std::uint8_t* desc = out.data() + at;
  if (le16(desc) != 0 || le16(desc + 2) != 0 || le16(desc + 4) != width ||
      le16(desc + 6) != height) {
    return "output image is " + size_text(le16(desc + 4), le16(desc + 6)) + " at " +
           std::to_string(le16(desc)) + "," + std::to_string(le16(desc + 2)) +
           ", not the whole screen at 0,0";
  }
  if ((desc[8] & kLocalTableFlag) != 0) return "output image has a local color table";
  if ((desc[8] & kInterlaceFlag) != 0) return "output image is interlaced";
  at += 9;
  if (at >= out.size() || out[at] < 2 || out[at] > 8) {
    return "output LZW minimum code size is missing or outside 2..8";
  }
  const int min_code_size = out[at++];
  Bytes data;
  // Moves at past the block terminator, so the trailer must be the next byte and the last one.
  if (!read_sub_blocks(out, at, data)) return "output ends inside its image data";
  const std::string codes = check_lzw_codes(data, min_code_size, std::uint64_t{width} * height);
  if (!codes.empty()) return codes;
  if (at >= out.size()) return "output has no trailer";
  if (out[at] != kTrailer) {
    return "output has byte " + std::to_string(out[at]) + " at offset " + std::to_string(at) +
           " after its image, not the trailer";
  }
  if (out.size() - at - 1 != 0) {
    return "output has " + std::to_string(out.size() - at - 1) + " bytes after its trailer";
  }
  return "";
}

}  // namespace talvinor::test
