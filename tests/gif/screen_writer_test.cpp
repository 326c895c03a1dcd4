/*
 * Checks the screen block that a writer emits: signature, sizes, packed byte and global color
 * table, compared byte for byte. write_screen produces a file from a fixed palette and returns its
 * bytes with the table size the writer recorded. The tests then vary the color count through full,
 * padded, smallest and absent tables.
 */
#include "gif/screen_writer.h"

#include <gtest/gtest.h>

#include <array>

#include "support/encode_harness.h"
#include "support/gif_builder.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::read_file;
using test::ScratchDir;

TEST(ScreenWriter, BitsForCount) {
  struct Case {
    std::uint16_t n;
    int bits;
  };
  // The result is the smallest number of bits, at least 1, whose power of two reaches n: 5 needs 3
  // because 4 < 5 <= 8. A count of 0 is the exception and gives 16.
  constexpr Case kCases[] = {{0, 16},  {1, 1},   {2, 1},      {3, 2},      {4, 2},     {5, 3},
                             {256, 8}, {257, 9}, {32768, 15}, {32769, 16}, {65535, 16}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(bits_for_count(c.n), c.bits);
  }
}

struct Written {
  Bytes bytes;
  std::uint8_t bits;
  std::uint16_t count;
};

Written write_screen(std::uint16_t width, std::uint16_t height, std::int16_t count,
                     std::uint8_t resolution) {
  ScratchDir dir;
  std::array<std::uint8_t, 768> palette;
  // Values start at 1 so that the first entries cannot be mistaken for zero padding; at i = 255
  // the byte wraps to 0.
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i + 1);
  GifWriter* file = test::open_writer("out.gif");
  EXPECT_EQ(gif_write_screen(file, width, height, count, palette.data(), resolution), 0);
  EXPECT_EQ(file->screen_width, width);
  EXPECT_EQ(file->screen_height, height);
  // The fields are copied while the record is still open; the bytes are read after the close,
  // which flushes them.
  Written w{{}, file->global_bits, file->global_count};
  gif_close(file);
  w.bytes = read_file("out.gif");
  w.bytes.pop_back();  // the trailer that the close adds
  return w;
}

// Must follow the same formula as the palette in write_screen.
Bytes palette_bytes(int entries) {
  Bytes bytes;
  for (int i = 0; i < entries * 3; ++i) bytes.push_back(static_cast<std::uint8_t>(i + 1));
  return bytes;
}

TEST(ScreenWriter, FullTable) {
  const Written w = write_screen(320, 200, 256, 8);
  // 0xF7 is the table flag 0x80, resolution 8 - 1 in bits 6 to 4, and table size 8 - 1 in bits 2
  // to 0.
  Bytes expected{0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x40, 0x01, 0xC8, 0x00, 0xF7, 0x00, 0x00};
  const Bytes table = palette_bytes(256);
  expected.insert(expected.end(), table.begin(), table.end());
  EXPECT_EQ(w.bytes, expected);
  EXPECT_EQ(w.bits, 8);
  EXPECT_EQ(w.count, 256);
}

TEST(ScreenWriter, CountsThatAreNotPowersOfTwoArePaddedWithZeroEntries) {
  const Written three = write_screen(1024, 768, 3, 4);
  // Three colors round up to four, so 2 bits: 0xB1 is 0x80 + (4 - 1) * 16 + (2 - 1).
  Bytes expected{0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x00, 0x04, 0x00, 0x03, 0xB1, 0x00, 0x00};
  const Bytes table = palette_bytes(3);
  expected.insert(expected.end(), table.begin(), table.end());
  expected.insert(expected.end(), {0, 0, 0});
  EXPECT_EQ(three.bytes, expected);
  EXPECT_EQ(three.bits, 2);
  EXPECT_EQ(three.count, 4);

  const Written one = write_screen(1, 1, 1, 1);
  // The smallest table has two entries, so one color still takes 6 bytes after the 13-byte header.
  EXPECT_EQ(one.bytes.size(), 13u + 6u);
  EXPECT_EQ(one.bytes[10], 0x80);
  EXPECT_EQ(Bytes(one.bytes.begin() + 13, one.bytes.end()), (Bytes{1, 2, 3, 0, 0, 0}));
  EXPECT_EQ(one.bits, 1);
  EXPECT_EQ(one.count, 2);
}

TEST(ScreenWriter, PackedByteForSmallTablesAndNone) {
  EXPECT_EQ(write_screen(1, 1, 2, 1).bytes[10], 0x80);
  const Written none = write_screen(5, 6, 0, 8);
  EXPECT_EQ(none.bytes.size(), 13u);
  // Only the resolution, 8 - 1, is left in the packed byte. The recorded size is 0 bits, not the
  // 16 that bits_for_count gives for 0.
  EXPECT_EQ(none.bytes[10], 0x70);
  EXPECT_EQ(none.bits, 0);
  EXPECT_EQ(none.count, 0);
}

}  // namespace
}  // namespace talvinor
