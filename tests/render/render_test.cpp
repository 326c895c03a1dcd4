// Render mode's run: which frame is shown, its console lines, and the output's one table. (The
// pixels of every rule are checked against the fixtures' frames and the peers by
// tests/oracle/render_*.py.)
#include <gtest/gtest.h>

#include <string>

#include "driver/run.h"
#include "support/capture_stdout.h"
#include "support/gif_builder.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::CaptureStdout;
using test::GifBuilder;
using test::read_file;
using test::ScratchDir;
using test::write_file;

const Bytes kDisposeToBackground = {0x21, 0xF9, 4, 2 << 2, 0, 0, 0, 0};

struct Rendered {
  int status;
  std::string out;
  Bytes output;
};

Rendered render(const ScratchDir& dir, const Bytes& input, std::uint32_t frame,
                bool compact = false) {
  write_file(dir.file("in.gif"), input);
  RunOptions options;
  options.input_name = dir.file("in.gif");
  options.output_name = dir.file("out.gif");
  options.render = true;
  options.rendering.frame = frame;
  options.compact = compact;
  CaptureStdout capture;
  const int status = convert(options);
  return {status, capture.take(), read_file(dir.file("out.gif"))};
}

// Three 2x1 images; the second is cleared to the background after it is drawn.
Bytes three_images() {
  GifBuilder gif;
  gif.screen(2, 1, 0x81).plain_image(0, 0, 2, 1, 2, {1, 1});
  gif.raw(kDisposeToBackground).plain_image(0, 0, 1, 1, 2, {2});
  gif.plain_image(1, 0, 1, 1, 2, {3});
  return gif.trailer().bytes();
}

TEST(Render, AFramePastTheLastShowsTheLastWithAWarningNamingTheImageCount) {
  ScratchDir dir;
  const Rendered last = render(dir, three_images(), 0);
  ASSERT_EQ(last.status, 0);
  EXPECT_EQ(last.out.find("Warning"), std::string::npos);
  for (const std::uint32_t frame : {3u, 4u, 1000u}) {
    SCOPED_TRACE(frame);
    const Rendered r = render(dir, three_images(), frame);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, last.output);
    const std::string warning =
        " Warning - " + dir.file("in.gif") + " holds 3 images: showing the frame after the last\n";
    EXPECT_EQ(r.out.find(warning) != std::string::npos, frame > 3) << r.out;
  }
}

TEST(Render, TheFrameOfAnImageIsTakenBeforeItsOwnDisposal) {
  ScratchDir dir;
  // The first two images alone, with nothing to dispose of, give the frame after image 2.
  GifBuilder two;
  two.screen(2, 1, 0x81).plain_image(0, 0, 2, 1, 2, {1, 1}).plain_image(0, 0, 1, 1, 2, {2});
  const Bytes input = three_images();
  const Bytes second = render(dir, input, 2).output;
  EXPECT_EQ(second, render(dir, two.trailer().bytes(), 0).output);
  EXPECT_NE(second, render(dir, input, 3).output);
  // The output's table: the global table's 4 entries, as they are.
  EXPECT_EQ(Bytes(second.begin() + 13, second.begin() + 25),
            Bytes(input.begin() + 13, input.begin() + 25));
  EXPECT_EQ(second[10] & 0x87, 0x81);
}

TEST(Render, TheTableGrowsToAPowerOfTwoInOrderOfFirstUseWithZerosBehind) {
  ScratchDir dir;
  // No global table: black (the background), then the greys 5 and 9 of a table-less image.
  GifBuilder gif;
  gif.screen(3, 1, 0x00).plain_image(1, 0, 2, 1, 4, {9, 5});
  const Rendered r = render(dir, gif.trailer().bytes(), 0);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.output[10] & 0x87, 0x81);  // a global table of 4 entries
  EXPECT_EQ(Bytes(r.output.begin() + 13, r.output.begin() + 25),
            (Bytes{0, 0, 0, 9, 9, 9, 5, 5, 5, 0, 0, 0}));
}

TEST(Render, TablesOfMoreThanTwoHundredFiftySixColoursGiveTheFrameExactlyOrReduced) {
  ScratchDir dir;
  Bytes ramp;
  for (int i = 0; i < 256; ++i) ramp.push_back(static_cast<std::uint8_t>(i));
  // A global table of 256 colours (i, i, 255 - i), then an image with a local table of the 256
  // reds (i, 0, 0), which it does not hold: 512 colours in the tables.
  Bytes reds;
  for (int i = 0; i < 256; ++i) reds.insert(reds.end(), {static_cast<std::uint8_t>(i), 0, 0});
  auto two_images = [&](std::uint8_t red_top, std::uint8_t screen_height) {
    GifBuilder gif;
    gif.screen(16, screen_height, 0x87).plain_image(0, 0, 16, 16, 8, ramp);
    gif.raw({0x2C, 0, 0, red_top, 0, 16, 0, 16, 0, 0x87}).raw(reds);
    gif.data(8, test::plain_lzw(8, ramp));
    return gif.trailer().bytes();
  };
  // The reds cover the first image: the frame shows 256 colours, exactly, in the order the rows
  // first show them, and no warning.
  const Rendered covered = render(dir, two_images(0, 16), 0);
  ASSERT_EQ(covered.status, 0);
  EXPECT_EQ(covered.out.find("Warning"), std::string::npos) << covered.out;
  EXPECT_EQ(covered.output[10] & 0x87, 0x87);
  EXPECT_EQ(Bytes(covered.output.begin() + 13, covered.output.begin() + 13 + 768), reds);
  // Side by side the frame shows 512: it is reduced to 256, and one line says so.
  const Rendered both = render(dir, two_images(16, 32), 0);
  ASSERT_EQ(both.status, 0);
  const std::string warning =
      " Warning - the frame holds more than 256 colours: reduced to 256 colours, dithered "
      "(Floyd-Steinberg)\n";
  EXPECT_NE(both.out.find(warning), std::string::npos) << both.out;
  EXPECT_EQ(both.out.find("Warning"), both.out.rfind("Warning"));
  EXPECT_EQ(both.output[10] & 0x87, 0x87);
}

TEST(Render, CompactEncodingOfTheSameFrame) {
  // The compact encoder over the rendered canvas: here the frame shows three of the output table's
  // four colours, which need the whole table, so the same screen and table, and the same pixels,
  // which the default mode proves by converting it back to the bytes of the designed encoder's
  // output.
  GifBuilder gif;
  gif.screen(4, 1, 0x81).plain_image(0, 0, 4, 1, 2, {1, 2, 3, 1});
  gif.raw(kDisposeToBackground).plain_image(0, 0, 1, 1, 2, {2});
  gif.plain_image(3, 0, 1, 1, 2, {3});
  const Bytes input = gif.trailer().bytes();
  ScratchDir dir;
  for (const std::uint32_t frame : {0u, 2u}) {
    SCOPED_TRACE(frame);
    const Rendered plain = render(dir, input, frame);
    const Rendered compact = render(dir, input, frame, true);
    ASSERT_EQ(compact.status, 0);
    EXPECT_EQ(compact.out, plain.out);
    write_file(dir.file("compact.gif"), compact.output);
    RunOptions again;
    again.input_name = dir.file("compact.gif");
    again.output_name = dir.file("again.gif");
    CaptureStdout capture;
    ASSERT_EQ(convert(again), 0);
    EXPECT_EQ(read_file(dir.file("again.gif")), plain.output);
  }
}

TEST(Render, CompactEncodingNumbersTheColoursTheFrameShows) {
  // The output table starts with the global table's 16 entries; the frame shows entries 1 and 2,
  // so the compact output holds those two colours alone, as indices 0 and 1. Converted again it is
  // the designed conversion of the same picture over a screen of only those 2 entries.
  ScratchDir dir;
  GifBuilder sixteen;
  sixteen.screen(2, 1, 0x83).plain_image(0, 0, 2, 1, 4, {1, 2});
  const Rendered compact = render(dir, sixteen.trailer().bytes(), 0, true);
  ASSERT_EQ(compact.status, 0);
  EXPECT_EQ(compact.output[10] & 0x87, 0x80);
  write_file(dir.file("compact.gif"), compact.output);
  RunOptions again;
  again.input_name = dir.file("compact.gif");
  again.output_name = dir.file("again.gif");
  GifBuilder two;
  two.raw({'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0}).color_table(2, 1);
  two.plain_image(0, 0, 2, 1, 2, {0, 1});
  write_file(dir.file("two.gif"), two.trailer().bytes());
  RunOptions expected;
  expected.input_name = dir.file("two.gif");
  expected.output_name = dir.file("expected.gif");
  CaptureStdout capture;
  ASSERT_EQ(convert(again), 0);
  ASSERT_EQ(convert(expected), 0);
  EXPECT_EQ(read_file(dir.file("again.gif")), read_file(dir.file("expected.gif")));
}

}  // namespace
}  // namespace talvinor
