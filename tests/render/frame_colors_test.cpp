// The output's table and rows once the frame is painted, on canvases painted in the test.
#include "render/frame_colors.h"

#include <gtest/gtest.h>

#include <vector>

#include "canvas/canvas.h"
#include "render/canvas_histogram.h"
#include "support/capture_stdout.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A width x height canvas painted with indices, widened through colors (768 bytes) when
// true_color.
void paint(std::uint16_t width, std::uint16_t height, const Bytes& indices, const Bytes& colors,
           bool true_color) {
  test::CaptureStdout quiet;
  ASSERT_EQ(canvas_create(width, height), 0);
  canvas_set_area(0, 0, width, height, true);
  for (std::uint16_t y = 0; y < height; ++y) {
    std::copy_n(indices.begin() + y * width, width, canvas_paint_row(y));
  }
  canvas_flush();
  if (true_color) {
    ASSERT_EQ(canvas_widen(colors.data()), 0);
  }
}

Bytes table_of(std::initializer_list<Rgb> colors) {
  Bytes table(768, 0);
  std::uint32_t i = 0;
  for (const Rgb c : colors) put_rgb(table.data(), i++, c);
  return table;
}

struct Output {
  Bytes table;  // count entries
  Bytes pixels;
  std::string warning;
};

Output written(FrameColors& frame) {
  Output out;
  out.table.assign(frame.rgb(), frame.rgb() + 3 * frame.count());
  canvas_set_area(0, 0, canvas.screen_width, canvas.screen_height, true);
  for (std::uint16_t y = 0; y < canvas.screen_height; ++y) {
    const std::uint8_t* row = frame.row(y);
    out.pixels.insert(out.pixels.end(), row, row + canvas.screen_width);
  }
  canvas_flush();
  out.warning = frame.warning();
  return out;
}

TEST(FrameColors, ExactFramesKeepTheirColours) {
  test::ScratchDir dir;
  const Bytes global = table_of({0x000000, 0xFF0000, 0x00FF00, 0x0000FF});
  struct Case {
    const char* what;
    bool true_color;
    std::uint16_t colors;
    Bytes indices;  // painted, through `global` with 8 more colours after it
    Bytes table;    // expected
    Bytes pixels;   // expected
  };
  // Indices 4.. are colours of an image's own table: 0x111111 * (i - 3).
  Bytes colors = global;
  for (std::uint32_t i = 4; i < 12; ++i) put_rgb(colors.data(), i, 0x111111 * (i - 3));
  const Case cases[] = {
      {"indexed, as painted",
       false,
       0,
       {3, 1, 1, 0},
       Bytes(colors.begin(), colors.begin() + 36),
       {3, 1, 1, 0}},
      {"indexed, the colours shown in index order",
       false,
       2,
       {3, 1, 1, 3},
       Bytes{0xFF, 0, 0, 0, 0, 0xFF},
       {1, 0, 0, 1}},
      {"true colour, only global colours: the global table",
       true,
       0,
       {3, 2, 2, 0},
       Bytes(global.begin(), global.begin() + 12),
       {3, 2, 2, 0}},
      {"true colour, others: in the order first shown",
       true,
       0,
       {5, 2, 9, 5},
       Bytes{0x22, 0x22, 0x22, 0, 0xFF, 0, 0x66, 0x66, 0x66},
       {0, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    paint(2, 2, c.indices, colors, c.true_color);
    FrameColors frame;
    ColorChoice choice;
    choice.colors = c.colors;
    ASSERT_TRUE(frame.choose(colors.data(), 12, 4, choice));
    const Output out = written(frame);
    EXPECT_EQ(out.table, c.table);
    EXPECT_EQ(out.pixels, c.pixels);
    EXPECT_EQ(out.warning, "");
    canvas_delete();
  }
}

TEST(FrameColors, ReducesWhatDoesNotFitAndSaysSo) {
  test::ScratchDir dir;
  // 256 colours painted on 64 x 4, each four times, asked for at most 16.
  Bytes colors(768);
  for (std::uint32_t i = 0; i < 256; ++i) put_rgb(colors.data(), i, (i * 0x10305) & 0xFFFFFF);
  Bytes indices;
  for (int i = 0; i < 256; ++i) indices.push_back(static_cast<std::uint8_t>(i));
  for (const bool true_color : {false, true}) {
    for (const DitherMethod method :
         {DitherMethod::kFloydSteinberg, DitherMethod::kOrdered, DitherMethod::kNone}) {
      SCOPED_TRACE(true_color);
      paint(64, 4, indices, colors, true_color);
      FrameColors frame;
      ColorChoice choice;
      choice.colors = 16;
      choice.dither = method;
      ASSERT_TRUE(frame.choose(colors.data(), 256, 0, choice));
      EXPECT_EQ(frame.count(), 16);
      const Output first = written(frame);
      for (const std::uint8_t p : first.pixels) EXPECT_LT(p, 16);
      // Read again from the top (as compact mode reads its rows): the same indices.
      EXPECT_EQ(written(frame).pixels, first.pixels);
      const std::string words = method == DitherMethod::kFloydSteinberg
                                    ? "dithered (Floyd-Steinberg)"
                                : method == DitherMethod::kOrdered ? "dithered (ordered, 8x8 Bayer)"
                                                                   : "not dithered";
      EXPECT_EQ(first.warning,
                " Warning - the frame holds more than 16 colours: reduced to 16 colours, " + words +
                    "\n");
      canvas_delete();
    }
  }
}

TEST(FrameColors, FixedPaletteInItsOrder) {
  test::ScratchDir dir;
  FixedPalette bw;
  ASSERT_TRUE(builtin_palette("bw", bw));
  const Bytes colors = table_of({0xFFFFFF, 0x000000, 0x808080});
  for (const bool true_color : {false, true}) {
    SCOPED_TRACE(true_color);
    ColorChoice choice;
    choice.palette = &bw;
    choice.palette_name = "bw";
    choice.dither = DitherMethod::kNone;
    // Black and white only: exact, each at its entry in the palette, no warning.
    paint(3, 1, {0, 1, 0}, colors, true_color);
    FrameColors exact;
    ASSERT_TRUE(exact.choose(colors.data(), 3, 3, choice));
    Output out = written(exact);
    EXPECT_EQ(out.table, (Bytes{0, 0, 0, 255, 255, 255}));
    EXPECT_EQ(out.pixels, (Bytes{1, 0, 1}));
    EXPECT_EQ(out.warning, "");
    canvas_delete();
    // Grey 128 is not in it: its nearest colour, white.
    paint(3, 1, {2, 1, 0}, colors, true_color);
    FrameColors reduced;
    ASSERT_TRUE(reduced.choose(colors.data(), 3, 3, choice));
    out = written(reduced);
    EXPECT_EQ(out.pixels, (Bytes{1, 0, 1}));
    EXPECT_EQ(out.warning, " Warning - reduced to 2 colours of the palette bw, not dithered\n");
    canvas_delete();
  }
}

// A large true colour canvas is counted on two threads, the lower half apart: the histogram must
// be the one a pass from the top gives, entry for entry, also where the halves together (or the
// lower one alone) hold more colours than it keeps exactly and its cells grow coarser.
TEST(CanvasHistogram, TwoThreadsCountAsOnePassFromTheTop) {
  test::ScratchDir dir;
  constexpr std::uint16_t kSide = 1024;  // a screen large enough to be split
  struct Case {
    const char* what;
    Rgb (*color)(std::uint32_t x, std::uint32_t y);
    bool exact;  // whether a pass from the top holds every colour exactly
    std::uint16_t width = kSide, height = kSide;
  };
  const Case cases[] = {
      {"few colours, most in both halves",
       [](std::uint32_t x, std::uint32_t y) { return Rgb{(x / 16) << 16 | (y / 64) << 8 | 7}; },
       true},
      {"the lower half alone past what is held exactly",
       [](std::uint32_t x, std::uint32_t y) {
         return y < kSide / 2 ? Rgb{0x102030} : Rgb{(x * 7 + y * 131) * 2654435761u >> 8};
       },
       false},
      {"each half within, the two together past",
       [](std::uint32_t x, std::uint32_t y) {
         return Rgb{(y < kSide / 2 ? 0 : 0x800000) | (y % 128 * 97 + x % 97) << 4};
       },
       false},
      // Rows wider than one read of the lower half: a run across the cut is counted in two.
      {"rows read in parts", [](std::uint32_t x, std::uint32_t y) { return Rgb{x / 5000 + y % 3}; },
       true, 32000, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint16_t w = c.width, h = c.height;
    paint(w, h, Bytes(std::size_t{w} * h, 0), Bytes(768, 0), true);
    canvas_set_area(0, 0, w, h, true);
    for (std::uint32_t y = 0; y < h; ++y) {
      std::uint8_t* row = canvas_paint_row(static_cast<std::uint16_t>(y));
      for (std::uint32_t x = 0; x < w; ++x) put_rgb(row, x, c.color(x, y));
    }
    canvas_flush();
    canvas_set_area(0, 0, w, h, true);
    Histogram one_pass;
    ASSERT_TRUE(one_pass.start());
    for (std::uint32_t y = 0; y < h; ++y) {
      one_pass.add_row(canvas_peek_row(static_cast<std::uint16_t>(y)), w);
    }
    canvas_flush();
    canvas_set_area(0, 0, w, h, true);
    Histogram split;
    ASSERT_TRUE(split.start());
    ASSERT_TRUE(count_canvas(split));
    canvas_flush();
    canvas_delete();
    EXPECT_EQ(one_pass.bits() == 8, c.exact) << one_pass.bits();
    ASSERT_EQ(split.bits(), one_pass.bits());
    ASSERT_EQ(split.size(), one_pass.size());
    for (std::uint32_t i = 0; i < split.size(); ++i) {
      const Histogram::Entry& a = split.entry(i);
      const Histogram::Entry& b = one_pass.entry(i);
      ASSERT_EQ(a.key, b.key) << i;
      ASSERT_EQ(a.count, b.count) << i;
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(a.sum[ch], b.sum[ch]) << i;
    }
  }
}

}  // namespace
}  // namespace talvinor
