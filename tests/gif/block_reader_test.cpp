/*
 * Checks how the block-level readers turn the bytes of a GIF into fields of a GifReader, what they
 * return, and where they leave the stream. Each case writes its bytes to a file and opens it
 * through Input, then calls one reader directly, so the bytes begin where that reader expects to
 * start. Results come back as 0 or an extension label, with -1 for failure. Many cases then take
 * the next byte from the same stream, which shows that the reader consumed exactly its own block.
 */
#include "gif/block_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "support/gif_builder.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::ScratchDir;
using test::write_file;

// An input file holding bytes, opened for reading in a scratch directory.
class Input {
 public:
  explicit Input(const Bytes& bytes) {
    write_file("in.gif", bytes);
    file_ = gif_open("in.gif");
  }
  ~Input() { gif_close(file_); }
  // A copy would close the same reader a second time.
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  GifReader* operator->() const { return file_; }
  GifReader* get() const { return file_; }
  // Consumes the byte it returns, so it comes after the read under test; gives EOF once the input
  // is used up.
  int next_byte() const { return std::fgetc(file_->stream); }

 private:
  // Declared before file_, so the directory exists when the constructor body writes into it and
  // outlasts the close in the destructor.
  ScratchDir dir_;
  GifReader* file_;
};

// Builds a 13-byte header and screen descriptor: 320 by 200, low byte first (0x40, 0x01 is
// 0x0140), background index 5. The signature must have at least six characters, as exactly six are
// copied over the leading zeros.
Bytes screen_bytes(const char* signature, std::uint8_t packed) {
  Bytes bytes{0, 0, 0, 0, 0, 0, 0x40, 0x01, 0xC8, 0x00, packed, 0x05, 0x31};
  std::copy(signature, signature + 6, bytes.begin());
  return bytes;
}

TEST(BlockReader, SignatureTest) {
  struct Case {
    const char* signature;
    int result;
  };
  // The accepted signatures share the form GIF, two digits, a letter, so even GIF00Z passes; each
  // rejected one breaks that form in one place.
  for (const Case& c : {Case{"GIF87a", 0}, Case{"GIF89a", 0}, Case{"GIF00Z", 0}, Case{"GIF8xa", -1},
                        Case{"GIF870", -1}, Case{"gif89a", -1}, Case{"GIF 9a", -1}}) {
    SCOPED_TRACE(c.signature);
    Input in(screen_bytes(c.signature, 0xF7));
    in->screen_width = 7;  // sentinel: a failed read changes no field
    EXPECT_EQ(gif_read_screen(in.get()), c.result);
    EXPECT_EQ(in->screen_width, c.result == 0 ? 320 : 7);
  }
}

// Only the last of the 13 bytes is missing, so the height was there to be read, yet it must keep
// its old value.
TEST(BlockReader, ScreenShorterThanThirteenBytes) {
  Bytes bytes = screen_bytes("GIF89a", 0xF7);
  bytes.pop_back();
  Input in(bytes);
  in->screen_height = 9;
  EXPECT_EQ(gif_read_screen(in.get()), -1);
  EXPECT_EQ(in->screen_height, 9);
}

TEST(BlockReader, ScreenPackedByte) {
  struct Case {
    std::uint8_t packed;
    int has_table, resolution, bits, count;
  };
  // 0x91 is 1 001 0 001 in bits: a table, resolution 1 + 1 = 2, and 1 + 1 = 2 bits for 4 entries.
  // Without a table, the bits and count still follow the low three bits, so 0x70 gives 1 and 2.
  for (const Case& c : {Case{0xF7, 1, 8, 8, 256}, Case{0x70, 0, 8, 1, 2}, Case{0x08, 0, 1, 1, 2},
                        Case{0x00, 0, 1, 1, 2}, Case{0x91, 1, 2, 2, 4}}) {
    SCOPED_TRACE(c.packed);
    Input in(screen_bytes("GIF87a", c.packed));
    ASSERT_EQ(gif_read_screen(in.get()), 0);
    EXPECT_EQ(in->has_global_table, c.has_table);
    EXPECT_EQ(in->color_resolution, c.resolution);
    EXPECT_EQ(in->global_bits, c.bits);
    EXPECT_EQ(in->global_count, c.count);
    EXPECT_EQ(in->screen_width, 320);
    EXPECT_EQ(in->screen_height, 200);
    EXPECT_EQ(in->background, 5);
  }
}

TEST(BlockReader, ImageDescriptor) {
  struct Case {
    std::uint8_t packed;
    int has_table, interlaced, bits, count;
  };
  // Unlike the screen's, a local table's bits and count are 0 when its flag is clear, whatever the
  // low bits say: 0x47 gives 0 and 0, 0x87 gives 8 and 256.
  for (const Case& c : {Case{0x40, 0, 1, 0, 0}, Case{0x47, 0, 1, 0, 0}, Case{0x87, 1, 0, 8, 256},
                        Case{0xC0, 1, 1, 1, 2}, Case{0x3F, 0, 0, 0, 0}}) {
    SCOPED_TRACE(c.packed);
    // Eight different bytes, so a swapped field or byte order would show.
    Input in(Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, c.packed});
    ASSERT_EQ(gif_read_image_desc(in.get()), 0);
    EXPECT_EQ(in->has_local_table, c.has_table);
    EXPECT_EQ(in->interlaced, c.interlaced);
    EXPECT_EQ(in->local_bits, c.bits);
    EXPECT_EQ(in->local_count, c.count);
    EXPECT_EQ(in->image_left, 0x0201);
    EXPECT_EQ(in->image_top, 0x0403);
    EXPECT_EQ(in->image_width, 0x0605);
    EXPECT_EQ(in->image_height, 0x0807);
  }
}

TEST(BlockReader, ImageDescriptorCutShortChangesNothing) {
  Input in(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  in->image_left = 77;
  EXPECT_EQ(gif_read_image_desc(in.get()), -1);
  EXPECT_EQ(in->image_left, 77);
}

// Four entries need 12 bytes and 10 come: three entries are stored, and the call still fails.
TEST(BlockReader, ColorTableCutShortKeepsWholeEntries) {
  Input in(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  std::array<std::uint8_t, 12> table;
  table.fill(0xEE);
  EXPECT_EQ(gif_read_color_table(in.get(), 4, table.data()), -1);
  EXPECT_EQ(Bytes(table.begin(), table.begin() + 9), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(table[9], 0xEE);  // the lone byte of the fourth entry stays out
  EXPECT_EQ(table[11], 0xEE);
}

TEST(BlockReader, ColorTableWholeAndEmpty) {
  Input in(Bytes{1, 2, 3, 4, 5, 6, 0x3B});
  std::array<std::uint8_t, 6> table{};
  // A count of 0 must consume nothing, or the two entries read next would start late.
  EXPECT_EQ(gif_read_color_table(in.get(), 0, table.data()), 0);
  EXPECT_EQ(gif_read_color_table(in.get(), 2, table.data()), 0);
  EXPECT_EQ(table[5], 6);
  EXPECT_EQ(in.next_byte(), 0x3B);
}

TEST(BlockReader, ExtensionEndsAtEachPlace) {
  struct Case {
    const char* what;
    Bytes bytes;  // what follows the introducer
    int result;
    int next;  // the byte the walk reads next
  };
  // Input that ends where a size is due counts as terminated and still returns the label; only a
  // missing label or a sub-block cut inside its data gives -1.
  const Case cases[] = {
      {"label and terminator", {0xFE, 0x00, 0x3B}, 0xFE, 0x3B},
      {"two sub-blocks", {0xFE, 0x02, 1, 2, 0x01, 3, 0x00, 0x2C}, 0xFE, 0x2C},
      {"ends at the label", {}, -1, EOF},
      {"ends where a size is due", {0x01}, 0x01, EOF},
      {"ends after a whole sub-block", {0xFF, 0x02, 7, 8}, 0xFF, EOF},
      {"ends inside a sub-block", {0xFF, 0x03, 7, 8}, -1, EOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Input in(c.bytes);
    EXPECT_EQ(gif_skip_extension(in.get()), c.result);
    EXPECT_EQ(in.next_byte(), c.next);
  }
}

TEST(BlockReader, GraphicControlFieldsAndWhereTheWalkGoesOn) {
  struct Case {
    const char* what;
    Bytes bytes;  // what follows the introducer
    int result;
    int disposal;
    bool has_transparent;
    int transparent;
    int delay;
    int next;  // the byte the walk reads next
  };
  // The packed byte holds the disposal in bits 2 to 4 and the transparency flag in bit 0, so 2 <<
  // 2 | 1 is disposal 2 with transparency. The delay is low byte first: 0x10, 0x02 is 0x210. The
  // index is stored even with the flag clear.
  const Case cases[] = {
      {"the usual 4 bytes",
       {0xF9, 4, 2 << 2 | 1, 0x10, 0x02, 5, 0, 0x2C},
       0xF9,
       2,
       true,
       5,
       0x210,
       0x2C},
      {"the reserved bits set", {0xF9, 4, 0xFD, 0, 0, 0xFE, 0, 0x2C}, 0xF9, 7, true, 0xFE, 0, 0x2C},
      {"transparency flag clear", {0xF9, 4, 3 << 2, 1, 0, 9, 0, 0x2C}, 0xF9, 3, false, 9, 1, 0x2C},
      {"a block of 5", {0xF9, 5, 1 << 2 | 1, 0, 0, 7, 0xEE, 0, 0x2C}, 0xF9, 1, true, 7, 0, 0x2C},
      {"an extra sub-block after it",
       {0xF9, 4, 2 << 2 | 1, 0, 0, 3, 2, 0x21, 0x3B, 0, 0x2C},
       0xF9,
       2,
       true,
       3,
       0,
       0x2C},
      // Too short to hold the fields: the image keeps the defaults.
      {"a block of 0", {0xF9, 0, 0x2C}, 0xF9, 0, false, 0, 0, 0x2C},
      {"a block of 3", {0xF9, 3, 2 << 2 | 1, 4, 0, 0, 0x2C}, 0xF9, 0, false, 0, 0, 0x2C},
      {"another extension", {0xFE, 4, 2 << 2 | 1, 0, 0, 3, 0, 0x2C}, 0xFE, 0, false, 0, 0, 0x2C},
      {"ends inside the block", {0xF9, 4, 2 << 2 | 1, 0}, -1, -1, false, 0, 0, EOF},
      {"ends where the terminator is due", {0xF9, 4, 1 << 2, 0, 0, 0}, 0xF9, 1, false, 0, 0, EOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Input in(c.bytes);
    // Fresh for each case, so fields from an earlier case can't pass for the defaults.
    GraphicControl control;
    EXPECT_EQ(gif_read_extension(in.get(), control), c.result);
    EXPECT_EQ(in.next_byte(), c.next);
    // After a failure the fields are not compared; the -1 disposal in that case is only a filler.
    if (c.result < 0) continue;
    EXPECT_EQ(control.disposal, c.disposal);
    EXPECT_EQ(control.has_transparent, c.has_transparent);
    EXPECT_EQ(control.transparent, c.transparent);
    EXPECT_EQ(control.delay, c.delay);
  }
}

TEST(BlockReader, SkipSubBlocksStopsAfterTheTerminator) {
  // The data bytes 0x2C, 0x21 and 0x3B would start or end blocks elsewhere; here the sizes 2 and 1
  // step over them to the 0 that ends the chain.
  Input in(Bytes{0x02, 0x2C, 0x21, 0x01, 0x3B, 0x00, 0x2C});
  EXPECT_EQ(gif_skip_sub_blocks(in.get()), 0);
  EXPECT_EQ(in.next_byte(), 0x2C);
}

}  // namespace
}  // namespace talvinor
