// Render mode end to end: the real program renders small GIFs built here, and giflib reads the
// frame back, pixel by pixel, as colours. Each case shows one rule of the frame a viewer sees:
// which graphic control an image takes, what each disposal leaves, the colour of an index past its
// table, disposal 3 over bands of rows, an exact frame whatever the tables hold, the colour
// options, and images clipped to the screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/gif_builder.h"
#include "support/giflib_image.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::GifBuilder;
using test::ScratchDir;

using Rgb = std::uint32_t;  // 0xRRGGBB
using Picture = std::vector<Rgb>;

constexpr Rgb kBlack = 0x000000;
constexpr Rgb kNoColour = 0xFFFFFFFF;  // an output pixel whose index is past the output's table

// Entry i of the grey global table GifBuilder::screen writes, and of the local one
// GifBuilder::image writes.
Rgb global_entry(int i) { return Rgb(i) << 16 | Rgb(i) << 8 | Rgb(255 - i); }
Rgb local_entry(int i) { return global_entry(100 + i); }

Bytes table_bytes(const std::vector<Rgb>& colours) {
  Bytes bytes;
  for (const Rgb c : colours) {
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c >> 16),
                               static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)});
  }
  return bytes;
}

// A graphic control extension: disposal, and the transparent index when not negative.
Bytes control(int disposal, int transparent = -1) {
  const bool has_transparent = transparent >= 0;
  const auto packed = static_cast<std::uint8_t>(disposal << 2 | (has_transparent ? 1 : 0));
  const auto index = static_cast<std::uint8_t>(has_transparent ? transparent : 0);
  return {0x21, 0xF9, 4, packed, 0, 0, index, 0};
}

// The packed byte's table flag and size field for a table of count entries (2 to 256).
std::uint8_t table_flag_and_size(std::size_t count) {
  int bits = 1;
  while ((std::size_t{1} << bits) < count) ++bits;
  return static_cast<std::uint8_t>(0x80 | (bits - 1));
}

// An image with its own table of colours (a power of two of them, 2 to 256).
void image_with_table(GifBuilder& gif, std::uint16_t left, std::uint16_t top, std::uint16_t width,
                      std::uint16_t height, const std::vector<Rgb>& colours,
                      std::uint8_t min_code_size, const Bytes& pixels) {
  Bytes descriptor{0x2C};
  for (const std::uint16_t field : {left, top, width, height}) test::put_le16(descriptor, field);
  descriptor.push_back(table_flag_and_size(colours.size()));
  gif.raw(descriptor)
      .raw(table_bytes(colours))
      .data(min_code_size, test::plain_lzw(min_code_size, pixels));
}

// A screen whose global table holds colours; its background is index 0.
GifBuilder screen_with_table(std::uint16_t width, std::uint16_t height,
                             const std::vector<Rgb>& colours) {
  Bytes head{'G', 'I', 'F', '8', '9', 'a'};
  test::put_le16(head, width);
  test::put_le16(head, height);
  head.insert(head.end(), {table_flag_and_size(colours.size()), 0, 0});
  GifBuilder gif;
  gif.raw(head).raw(table_bytes(colours));
  return gif;
}

struct Shown {
  int status = -1;
  std::string out;
  std::string problem;  // what giflib found wrong with the output; "" when it reads one frame
  int width = 0;
  int height = 0;
  Picture pixels;          // the frame's colours, row by row
  std::vector<Rgb> table;  // the output's colour table
};

// giflib's reading of a file that must hold one image the size of its screen, with a global
// table.
void read_frame(const std::string& path, Shown& shown) {
  const test::GiflibGif gif = test::giflib_decode_file(path);
  if (!gif.refused.empty()) {
    shown.problem = "giflib cannot decode it: " + gif.refused;
  } else if (gif.images.size() != 1 || gif.global_colors.empty()) {
    shown.problem = "not one image over a global table";
  } else if (gif.images[0].width != gif.width || gif.images[0].height != gif.height) {
    shown.problem = "the image is not the screen's size";
  } else {
    shown.width = gif.width;
    shown.height = gif.height;
    for (const test::GiflibColor& c : gif.global_colors) {
      shown.table.push_back(Rgb(c.red) << 16 | Rgb(c.green) << 8 | c.blue);
    }
    for (const std::uint8_t index : gif.images[0].indices) {
      shown.pixels.push_back(index < shown.table.size() ? shown.table[index] : kNoColour);
    }
  }
}

// Runs `talvinor OPTIONS in.gif out.gif` over input and reads the frame it wrote.
Shown render(const Bytes& input, std::vector<std::string> options = {"-r"}) {
  ScratchDir dir(ScratchDir::kStay);
  test::write_file(dir.file("in.gif"), input);
  options.insert(options.end(), {"-q", "in.gif", "out.gif"});
  const test::RunResult run = test::run_program(dir.path(), options);
  Shown shown;
  shown.status = run.status;
  shown.out = run.out;
  if (run.status == 0) read_frame(dir.file("out.gif"), shown);
  return shown;
}

std::string hex(const Picture& pixels) {
  std::string text;
  char one[8];
  for (const Rgb c : pixels) {
    std::snprintf(one, sizeof one, "%06X ", static_cast<unsigned>(c));
    text += one;
  }
  return text;
}

// The frame must be pixels exactly; on a difference the message gives the first pixel that
// differs.
void expect_frame(const Shown& shown, const Picture& pixels) {
  ASSERT_EQ(shown.status, 0) << shown.out;
  ASSERT_EQ(shown.problem, "");
  ASSERT_EQ(shown.pixels.size(), pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (shown.pixels[i] != pixels[i]) {
      ADD_FAILURE() << "pixel " << i % shown.width << "," << i / shown.width << " is "
                    << hex({shown.pixels[i]}) << "not " << hex({pixels[i]})
                    << (pixels.size() <= 64
                            ? "\nshown:    " + hex(shown.pixels) + "\nexpected: " + hex(pixels)
                            : "");
      return;
    }
  }
}

TEST(RenderFrames, AGraphicControlAppliesToTheNextImageOnly) {
  // Image 1 leaves its index 1 unpainted; image 2 has no control, and its index 1 is painted.
  GifBuilder gif;
  gif.screen(2, 1, 0x81).raw(control(0, 1)).plain_image(0, 0, 2, 1, 2, {2, 1});
  gif.plain_image(0, 0, 2, 1, 2, {1, 1}).trailer();
  expect_frame(render(gif.bytes(), {"--frame", "1"}), {global_entry(2), global_entry(0)});
  expect_frame(render(gif.bytes()), {global_entry(1), global_entry(1)});
  // With two controls before one image the last one is the image's.
  GifBuilder two;
  two.screen(2, 1, 0x81).raw(control(0, 1)).raw(control(0, 2)).plain_image(0, 0, 2, 1, 2, {2, 1});
  expect_frame(render(two.trailer().bytes()), {global_entry(0), global_entry(1)});
}

TEST(RenderFrames, EachDisposalLeavesItsImageOrWhatWasThereBefore) {
  // Image 1 paints the screen with index 1; image 2, disposal 3, covers pixel 0 and gives it back;
  // image 3 paints pixel 0 with index 2 under the disposal of the case; image 4 is elsewhere. Only
  // disposals 2 and 3 take image 3 away again, and disposal 3 must not find image 2's saved copy.
  struct Case {
    int disposal;
    Rgb pixel0;
  };
  for (const Case& c :
       {Case{0, global_entry(2)}, Case{1, global_entry(2)}, Case{2, global_entry(0)},
        Case{3, global_entry(1)}, Case{4, global_entry(2)}, Case{5, global_entry(2)},
        Case{6, global_entry(2)}, Case{7, global_entry(2)}}) {
    SCOPED_TRACE(c.disposal);
    GifBuilder gif;
    gif.screen(3, 1, 0x81).plain_image(0, 0, 3, 1, 2, {1, 1, 1});
    gif.raw(control(3)).plain_image(0, 0, 1, 1, 2, {3});
    gif.raw(control(c.disposal)).plain_image(0, 0, 1, 1, 2, {2});
    gif.plain_image(2, 0, 1, 1, 2, {3}).trailer();
    expect_frame(render(gif.bytes()), {c.pixel0, global_entry(1), global_entry(3)});
  }
}

TEST(RenderFrames, AnIndexFromTheEndOfItsTableOnShowsBlack) {
  // The palette behind a short local table still holds the global table's entries: none of them
  // may show. Each image paints indices 0 to 3 of a 4-pixel row.
  const std::vector<Rgb> global = {global_entry(0), global_entry(1), global_entry(2),
                                   global_entry(3)};
  struct Case {
    const char* what;
    std::vector<Rgb> local;
    int transparent;
    Picture pixels;
    std::vector<Rgb> new_colours;  // the output table's entries after the global ones
  };
  const Case cases[] = {
      {"a local table of 2",
       {local_entry(0), local_entry(1)},
       -1,
       {local_entry(0), local_entry(1), kBlack, kBlack},
       {local_entry(0), local_entry(1), kBlack, 0}},
      // It paints its indices as they are up to its end, and not past it.
      {"a local table repeating the global table's first 2 entries",
       {global_entry(0), global_entry(1)},
       -1,
       {global_entry(0), global_entry(1), kBlack, kBlack},
       {kBlack, 0, 0, 0}},
      {"the same with its index 0 transparent",
       {global_entry(0), global_entry(1)},
       0,
       {global_entry(3), global_entry(1), kBlack, kBlack},
       {kBlack, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GifBuilder gif = screen_with_table(4, 1, global);
    gif.plain_image(0, 0, 4, 1, 2, {3, 3, 3, 3});
    if (c.transparent >= 0) gif.raw(control(0, c.transparent));
    image_with_table(gif, 0, 0, 4, 1, c.local, 2, {0, 1, 2, 3});
    const Shown shown = render(gif.trailer().bytes());
    expect_frame(shown, c.pixels);
    // The output table: the global entries as they were, then each new colour at its first use.
    std::vector<Rgb> table = global;
    table.insert(table.end(), c.new_colours.begin(), c.new_colours.end());
    EXPECT_EQ(shown.table, table);
  }
  // Indices past the global table's end, at a code size wider than it.
  GifBuilder wide = screen_with_table(4, 1, {global_entry(7), global_entry(9)});
  wide.plain_image(0, 0, 4, 1, 3, {1, 2, 0, 7});
  expect_frame(render(wide.trailer().bytes()), {global_entry(9), kBlack, global_entry(7), kBlack});
}

TEST(RenderFrames, ALocalTableHoldingAColourTwiceKeepsBothIndicesColoured) {
  // The global table holds 0xAAAAAA at 0 and 2. A local table equal to it, with index 1
  // transparent, must still show its index 2 as that colour and its index 3 as its own.
  const std::vector<Rgb> table = {0xAAAAAA, 0xBBBBBB, 0xAAAAAA, 0xCCCCCC};
  GifBuilder gif = screen_with_table(4, 1, table);
  gif.plain_image(0, 0, 4, 1, 2, {3, 3, 3, 3}).raw(control(0, 1));
  image_with_table(gif, 0, 0, 4, 1, table, 2, {2, 1, 0, 3});
  const Shown shown = render(gif.trailer().bytes());
  expect_frame(shown, {0xAAAAAA, 0xCCCCCC, 0xAAAAAA, 0xCCCCCC});
  EXPECT_EQ(shown.table, table);  // nothing new: the frame needs no further colour
}

// The noise image that fills a screen of the 256 grey global entries, and its colours.
Bytes noise(std::size_t count, std::uint32_t seed) {
  Bytes pixels(count);
  for (std::uint8_t& p : pixels) {
    seed = seed * 1103515245u + 12345u;
    p = static_cast<std::uint8_t>(seed >> 23);
  }
  return pixels;
}

TEST(RenderFrames, DisposalThreeGivesBackWhatItsRectangleHeldInBandsAndSpans) {
  // Image 1 is noise over the whole screen; image 2, disposal 3, paints its rectangle with one
  // index; image 3 is a pixel at 0,0. The frame is image 1's with that pixel. Screens 256 wide
  // move up to 256 whole rows at a time, so 300 rows take two bands; a screen 9000 wide moves
  // the rectangle's span of one row.
  struct Case {
    const char* what;
    std::uint16_t screen_width, screen_height;
    std::uint16_t left, top, width, height;  // image 2
  };
  const Case cases[] = {
      {"inside the screen, in two bands", 256, 300, 3, 10, 250, 280},
      {"past the right and bottom edges, in two bands", 256, 300, 3, 10, 300, 400},
      {"one row", 256, 300, 5, 7, 10, 1},
      {"on a screen too wide for bands", 9000, 3, 100, 0, 20, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t count = std::size_t{c.screen_width} * c.screen_height;
    const Bytes first = noise(count, c.screen_width);
    GifBuilder gif;
    gif.screen(c.screen_width, c.screen_height, 0x87)
        .plain_image(0, 0, c.screen_width, c.screen_height, 8, first);
    gif.raw(control(3))
        .plain_image(c.left, c.top, c.width, c.height, 8,
                     Bytes(std::size_t{c.width} * c.height, 77));
    gif.plain_image(0, 0, 1, 1, 8, {200}).trailer();
    Picture expected(count);
    for (std::size_t i = 0; i < count; ++i) expected[i] = global_entry(first[i]);
    expected[0] = global_entry(200);
    expect_frame(render(gif.bytes()), expected);
    // The frame after image 2 shows its rectangle, clipped to the screen.
    for (std::uint32_t y = c.top; y < std::uint32_t{c.top} + c.height && y < c.screen_height; ++y) {
      for (std::uint32_t x = c.left; x < std::uint32_t{c.left} + c.width && x < c.screen_width;
           ++x) {
        expected[y * c.screen_width + x] = global_entry(77);
      }
    }
    expected[0] = global_entry(first[0]);
    expect_frame(render(gif.bytes(), {"--frame", "2"}), expected);
  }
}

// The global table fills the output table: a 16 x 16 grid of reds and greens 16 apart. A local
// table brings colours it does not hold.
std::vector<Rgb> full_grid() {
  std::vector<Rgb> grid;
  for (int i = 0; i < 256; ++i) grid.push_back(Rgb(i & 15) << 20 | Rgb(i >> 4) << 12);
  return grid;
}

TEST(RenderFrames, AFrameOfFewColoursIsExactWhateverTheTablesHold) {
  GifBuilder gif = screen_with_table(3, 1, full_grid());
  image_with_table(gif, 0, 0, 3, 1, {0x080000, 0x180800, 0x101000, 0x000000}, 2, {0, 1, 2});
  const Shown shown = render(gif.trailer().bytes(), {"-r"});
  expect_frame(shown, {0x080000, 0x180800, 0x101000});
  // Not only global colours: the colours shown, in the order the row shows them.
  EXPECT_EQ(shown.table, (std::vector<Rgb>{0x080000, 0x180800, 0x101000, 0}));
  EXPECT_EQ(shown.out, "");
  // Once the local image is covered again by global colours, the global table itself.
  GifBuilder again = screen_with_table(3, 1, full_grid());
  image_with_table(again, 0, 0, 3, 1, {0x080000, 0x180800, 0x101000, 0x000000}, 2, {0, 1, 2});
  again.plain_image(0, 0, 3, 1, 8, {7, 0, 255});
  const Shown global = render(again.trailer().bytes(), {"-r"});
  expect_frame(global, {full_grid()[7], full_grid()[0], full_grid()[255]});
  EXPECT_EQ(global.table, full_grid());
}

TEST(RenderFrames, ColourChoicesOnTheFrame) {
  // Four colours in a row over a 4-entry global table.
  const std::vector<Rgb> four = {0x000000, 0x404040, 0xC0C0C0, 0xFFFFFF};
  GifBuilder gif = screen_with_table(4, 1, four);
  gif.plain_image(0, 0, 4, 1, 2, {0, 1, 2, 3});
  const Bytes input = gif.trailer().bytes();
  // Onto black and white, undithered: each its nearest.
  const Shown bw = render(input, {"-r", "--palette", "bw", "--dither", "none"});
  expect_frame(bw, {0x000000, 0x000000, 0xFFFFFF, 0xFFFFFF});
  EXPECT_EQ(bw.table, (std::vector<Rgb>{0x000000, 0xFFFFFF}));
  EXPECT_EQ(bw.out, " Warning - reduced to 2 colours of the palette bw, not dithered\n");
  // Two colours asked for: two chosen, and the warning.
  const Shown two = render(input, {"-r", "--colors", "2", "--dither=none"});
  ASSERT_EQ(two.table.size(), 2u);
  EXPECT_EQ(two.out,
            " Warning - the frame holds more than 2 colours: reduced to 2 colours, not dithered\n");
  // In the default mode too, on the flattened picture; there, a frame of no more colours than
  // asked for keeps them exactly, in a table of only those.
  GifBuilder some = screen_with_table(4, 1, four);
  some.plain_image(0, 0, 4, 1, 2, {3, 1, 3, 1});
  const Shown kept = render(some.trailer().bytes(), {"--colors", "2"});
  expect_frame(kept, {0xFFFFFF, 0x404040, 0xFFFFFF, 0x404040});
  EXPECT_EQ(kept.table, (std::vector<Rgb>{0x404040, 0xFFFFFF}));
  EXPECT_EQ(kept.out, "");
}

TEST(RenderFrames, BackgroundColourShowsUnderTransparencyAndDisposal) {
  // Image 1 leaves index 1 transparent and is disposed of to the background; image 2 covers only
  // the first pixel.
  GifBuilder gif;
  gif.screen(3, 1, 0x81).raw(control(2, 1)).plain_image(0, 0, 2, 1, 2, {2, 1});
  gif.plain_image(0, 0, 1, 1, 2, {3}).trailer();
  const Rgb orange = 0xFF8000;
  expect_frame(render(gif.bytes(), {"--background", "#ff8000", "--frame", "1"}),
               {global_entry(2), orange, orange});
  expect_frame(render(gif.bytes(), {"--background=255,128,0"}), {global_entry(3), orange, orange});
  // With a full global table that lacks the colour, the canvas holds colours from the start.
  GifBuilder full = screen_with_table(2, 1, full_grid());
  full.raw(control(0, 0)).plain_image(0, 0, 1, 1, 8, {0}).trailer();
  const Shown shown = render(full.bytes(), {"--background", "#123456"});
  expect_frame(shown, {0x123456, 0x123456});
}

TEST(RenderFrames, APaletteFileThatFailsTouchesNothing) {
  ScratchDir dir(ScratchDir::kStay);
  GifBuilder gif;
  gif.screen(1, 1, 0x80).plain_image(0, 0, 1, 1, 2, {1}).trailer();
  test::write_file(dir.file("in.gif"), gif.bytes());
  test::write_file(dir.file("out.gif"), {'o', 'l', 'd'});
  test::write_file(dir.file("text.gif"),
                   {'n', 'o', 't', ' ', 'a', ' ', 'G', 'I', 'F', '!', '!', '!', '!', '!'});
  test::write_file(dir.file("none.gif"), GifBuilder().screen(1, 1, 0).trailer().bytes());
  struct Case {
    const char* palette;
    const char* err;
  };
  const Case cases[] = {{"missing.gif", "talvinor: missing.gif: No such file or directory\n"},
                        {"text.gif", "talvinor: text.gif: not a GIF file\n"},
                        {"none.gif", "talvinor: none.gif: holds no colour table\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.palette);
    const test::RunResult run =
        test::run_program(dir.path(), {"-r", "--palette", c.palette, "in.gif", "out.gif"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(test::read_file(dir.file("out.gif")), (Bytes{'o', 'l', 'd'}));
  }
  // A GIF's table does: its colours, in its order.
  const test::RunResult run =
      test::run_program(dir.path(), {"-q", "--palette", "in.gif", "in.gif", "out.gif"});
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(RenderFrames, ImagesPastTheScreenEdgesAreClippedToIt) {
  // A 4 x 3 image at 2,1 on a 4 x 3 screen: its top-left 2 x 2 pixels show, nothing of the rest
  // wraps into the next row or shows below, through each way an image row reaches the canvas.
  Bytes pixels;
  for (int i = 0; i < 12; ++i) pixels.push_back(static_cast<std::uint8_t>(1 + i % 7));
  struct Case {
    const char* what;
    bool local;
    int transparent;
    bool interlaced;
  };
  const Case cases[] = {
      {"drawn with the global table", false, -1, false},
      {"with a transparent index", false, 7, false},
      {"with a local table", true, -1, false},
      {"interlaced, with a local table", true, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GifBuilder gif;
    // Under it the screen holds index 6, unlike the zeros an unpainted row holds.
    gif.screen(4, 3, 0x82).plain_image(0, 0, 4, 3, 3, Bytes(12, 6));
    if (c.transparent >= 0) gif.raw(control(0, c.transparent));
    // Interlaced, the rows come as 0, 2, 1; row 2 lies below the screen.
    const Bytes data = c.interlaced ? Bytes{1, 2, 3, 4, 2, 3, 4, 5, 5, 6, 7, 1} : pixels;
    const auto packed = static_cast<std::uint8_t>((c.local ? 0x82 : 0) | (c.interlaced ? 0x40 : 0));
    gif.plain_image(2, 1, 4, 3, 3, data, packed).trailer();
    const auto colour = [&](int i) { return c.local ? local_entry(i) : global_entry(i); };
    const Rgb bg = global_entry(6);
    const Picture expected{bg,        bg,        bg, bg, bg,        bg,
                           colour(1), colour(2), bg, bg, colour(5), colour(6)};
    expect_frame(render(gif.bytes()), expected);
  }
}

}  // namespace
}  // namespace talvinor
