// Output for a display, end to end: the real program crops, resizes and writes every frame, and
// giflib reads the results back. Nearest is checked pixel by pixel against the source pixel under
// each output pixel's centre in every mode, Lanczos against ImageMagick's figures, --frames all
// against --frame N file by file, and a disk that fills up half way against the frames it keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/frame_files.h"
#include "support/files.h"
#include "support/gif_builder.h"
#include "support/giflib_image.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::GifBuilder;
using test::ScratchDir;

// A GIF as giflib reads it: its first image's indices and each pixel's colour.
struct Decoded {
  bool read = false;
  int width = 0, height = 0;
  int images = 0;
  Bytes indices;
  std::vector<std::uint32_t> colours;  // 0xRRGGBB; 0xFFFFFFFF past the table
};

Decoded decode(const std::string& path) {
  Decoded decoded;
  const test::GiflibGif gif = test::giflib_decode_file(path);
  if (!gif.refused.empty() || gif.images.empty()) return decoded;
  const test::GiflibImage& image = gif.images[0];
  const std::vector<test::GiflibColor>& table =
      image.local_colors.empty() ? gif.global_colors : image.local_colors;
  decoded.read = true;
  decoded.width = gif.width;
  decoded.height = gif.height;
  decoded.images = static_cast<int>(gif.images.size());
  decoded.indices = image.indices;
  for (const std::uint8_t index : image.indices) {
    decoded.colours.push_back(index < table.size()
                                  ? std::uint32_t{table[index].red} << 16 |
                                        std::uint32_t{table[index].green} << 8 | table[index].blue
                                  : 0xFFFFFFFF);
  }
  return decoded;
}

// Index (x * 37 + y * 11 + x * y * 3) mod 256 at x, y over a 256-entry table of (g, g, 255 - g).
constexpr std::uint16_t kWidth = 13;
constexpr std::uint16_t kHeight = 9;
std::uint8_t source_index(int x, int y) {
  return static_cast<std::uint8_t>((x * 37 + y * 11 + x * y * 3) % 256);
}
Bytes pattern_gif() {
  Bytes pixels;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) pixels.push_back(source_index(x, y));
  }
  return GifBuilder()
      .screen(kWidth, kHeight, 0xF7)
      .plain_image(0, 0, kWidth, kHeight, 8, pixels)
      .trailer()
      .bytes();
}

test::RunResult run(const ScratchDir& dir, std::vector<std::string> args) {
  return test::run_program(dir.path(), args);
}

// The source pixel under the centre of output pixel at: floor((at + 1/2) * in / out).
int under_centre(int at, int out, int in) { return (2 * at + 1) * in / (2 * out); }

TEST(Display, NearestTakesTheSourcePixelUnderEachCentreInEveryMode) {
  struct Case {
    std::vector<std::string> size;
    int left, top, crop_width, crop_height, width, height;
  };
  const Case cases[] = {
      {{"--resize", "1x1"}, 0, 0, kWidth, kHeight, 1, 1},
      {{"--resize", "40x_"}, 0, 0, kWidth, kHeight, 40, 28},
      {{"--resize", "_x3"}, 0, 0, kWidth, kHeight, 4, 3},
      {{"--fit", "7x7"}, 0, 0, kWidth, kHeight, 7, 5},
      {{"--crop", "0,0,5x4", "--resize", "11x3"}, 0, 0, 5, 4, 11, 3},
      {{"--crop", "8,5,5x4"}, 8, 5, 5, 4, 5, 4},
      {{"--crop", "3,0,7x9", "--fit", "3x100"}, 3, 0, 7, 9, 3, 4},
      {{"--crop", "12,8,1x1", "--resize", "2x2"}, 12, 8, 1, 1, 2, 2},
  };
  ScratchDir dir(ScratchDir::kStay);
  test::write_file(dir.file("in.gif"), pattern_gif());
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-c"}, {"-r"}, {"-r", "-c"}}) {
    for (const Case& c : cases) {
      std::vector<std::string> args = {"-q", "--filter", "nearest"};
      args.insert(args.end(), mode.begin(), mode.end());
      args.insert(args.end(), c.size.begin(), c.size.end());
      args.insert(args.end(), {"in.gif", "out.gif"});
      std::string trace;
      for (const std::string& a : args) trace += a + " ";
      SCOPED_TRACE(trace);
      const test::RunResult result = run(dir, args);
      ASSERT_EQ(result.status, 0) << result.err;
      const Decoded out = decode(dir.file("out.gif"));
      ASSERT_TRUE(out.read);
      ASSERT_EQ(out.width, c.width);
      ASSERT_EQ(out.height, c.height);
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const std::uint8_t index = source_index(c.left + under_centre(x, c.width, c.crop_width),
                                                  c.top + under_centre(y, c.height, c.crop_height));
          const std::uint32_t colour = std::uint32_t{index} * 0x10100 + (255 - index);
          ASSERT_EQ(out.colours[std::size_t(y) * c.width + x], colour) << x << "," << y;
          if (mode.empty()) {
            ASSERT_EQ(out.indices[std::size_t(y) * c.width + x], index);
          }
        }
      }
    }
  }
}

// The table's colours lie on one line, so the nearest colour of a mixed one is the mix itself:
// the indices show the filter's result. ImageMagick 6.9.11 recorded once over the same indices
// as a grey picture: convert -depth 8 -size 13x9 gray:- -filter Lanczos -resize 7x5! gray:-
TEST(Display, LanczosMatchesImageMagick) {
  const Bytes expected = {21,  86,  181, 182, 31,  124, 200, 41,  126, 196, 81,  103,
                          205, 117, 62,  168, 131, 52,  186, 107, 78,  85,  200, 70,
                          143, 179, 64,  168, 119, 168, 90,  160, 65,  168, 131};
  ScratchDir dir(ScratchDir::kStay);
  test::write_file(dir.file("in.gif"), pattern_gif());
  for (const char* mode : {"-q", "-qr", "-qc", "-qrc"}) {
    SCOPED_TRACE(mode);
    const test::RunResult result = run(dir, {mode, "--resize", "7x5", "in.gif", "out.gif"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Decoded out = decode(dir.file("out.gif"));
    ASSERT_TRUE(out.read);
    ASSERT_EQ(out.colours.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const int grey = static_cast<int>(out.colours[i] >> 16);
      EXPECT_LE(std::abs(grey - int{expected[i]}), 1) << i;
      EXPECT_EQ(out.colours[i] & 0xFF, 255u - (out.colours[i] >> 16)) << i;  // on the table
    }
  }
}

// With Lanczos and box the colours are reduced after the resize, from the resized picture's own
// colours. A 60 x 45 gradient whose blue is noise (256 colours of the global table) resized to
// 12 x 9 and reduced to 8 colours undithered, against ImageMagick 6.9.11's true-colour resize
// (convert SRC.ppm -filter F -resize 12x9! -depth 8 rgb:-) recorded once: the error, root mean
// square over the channels in levels, at most that of ImageMagick's own reduction of its result
// (+dither -colors 8) plus 5 %.
std::uint8_t gradient_index(int x, int y) {
  const int across = std::clamp(x * 16 / 60 + (x * 7 + y * 13) % 5 / 2 - 1, 0, 15);
  const int down = std::clamp(y * 16 / 45 + (x * 11 + y * 3) % 5 / 2 - 1, 0, 15);
  return static_cast<std::uint8_t>(across | down << 4);
}
Bytes gradient_gif() {
  // The screen descriptor with its global table, which GifBuilder::screen would make grey.
  Bytes head = {'G', 'I', 'F', '8', '9', 'a', 60, 0, 45, 0, 0xF7, 0, 0};
  Bytes pixels;
  for (int i = 0; i < 256; ++i) {
    head.insert(head.end(),
                {static_cast<std::uint8_t>((i & 15) * 17), static_cast<std::uint8_t>((i >> 4) * 17),
                 static_cast<std::uint8_t>(i * 37 % 256)});
  }
  for (int y = 0; y < 45; ++y) {
    for (int x = 0; x < 60; ++x) pixels.push_back(gradient_index(x, y));
  }
  return GifBuilder().raw(head).plain_image(0, 0, 60, 45, 8, pixels).trailer().bytes();
}

TEST(Display, MixedColoursAreReducedAfterTheResize) {
  struct Case {
    const char* filter;
    double peer_error;  // ImageMagick's 8-colour reduction of its own result
    Bytes expected;
  };
  const Case cases[] = {
      {"lanczos",
       29.877,
       {4,   6,   48,  19,  6,   77,  42,  6,   117, 67,  6,   137, 87,  6,   127, 110, 6,   108,
        135, 6,   73,  155, 6,   105, 178, 6,   140, 202, 6,   151, 224, 6,   131, 243, 6,   82,
        4,   29,  120, 19,  29,  135, 42,  29,  151, 67,  29,  108, 87,  29,  111, 110, 29,  119,
        135, 29,  135, 155, 29,  149, 178, 29,  104, 202, 29,  112, 224, 29,  133, 243, 29,  132,
        4,   59,  145, 19,  59,  120, 42,  59,  113, 67,  59,  148, 87,  59,  159, 110, 59,  135,
        135, 59,  125, 155, 59,  106, 178, 59,  125, 202, 59,  151, 224, 59,  148, 243, 59,  130,
        4,   91,  132, 19,  91,  122, 42,  91,  139, 67,  91,  146, 87,  91,  115, 110, 91,  130,
        135, 91,  123, 155, 91,  112, 178, 91,  117, 202, 91,  117, 224, 91,  131, 243, 91,  132,
        4,   121, 113, 19,  121, 100, 42,  121, 130, 67,  121, 141, 87,  121, 145, 110, 121, 109,
        135, 121, 94,  155, 121, 133, 178, 121, 135, 202, 121, 149, 224, 121, 125, 243, 121, 101,
        4,   149, 138, 19,  149, 161, 42,  149, 116, 67,  149, 123, 87,  149, 131, 110, 149, 136,
        135, 149, 161, 155, 149, 137, 178, 149, 107, 202, 149, 109, 224, 149, 117, 243, 149, 148,
        4,   182, 119, 19,  182, 113, 42,  182, 137, 67,  182, 124, 87,  182, 115, 110, 182, 119,
        135, 182, 120, 155, 182, 132, 178, 182, 140, 202, 182, 97,  224, 182, 103, 243, 182, 124,
        4,   212, 106, 19,  212, 118, 42,  212, 112, 67,  212, 105, 87,  212, 137, 110, 212, 147,
        135, 212, 119, 155, 212, 110, 178, 212, 108, 202, 212, 141, 224, 212, 148, 243, 212, 132,
        4,   239, 112, 19,  239, 144, 42,  239, 146, 67,  239, 151, 87,  239, 126, 110, 239, 104,
        135, 239, 142, 155, 239, 142, 178, 239, 144, 202, 239, 134, 224, 239, 118, 243, 239, 133}},
      {"box",
       29.144,
       {5,   7,   47,  20,  7,   79,  40,  7,   113, 68,  7,   132, 88,  7,   125, 108, 7,   118,
        136, 7,   75,  156, 7,   109, 176, 7,   143, 204, 7,   141, 224, 7,   134, 242, 7,   82,
        5,   30,  125, 20,  30,  137, 40,  30,  140, 68,  30,  107, 88,  30,  121, 108, 30,  135,
        136, 30,  132, 156, 30,  136, 176, 30,  88,  204, 30,  127, 224, 30,  140, 242, 30,  129,
        5,   57,  150, 20,  57,  111, 40,  57,  125, 68,  57,  143, 88,  57,  146, 108, 57,  129,
        136, 57,  127, 156, 57,  110, 176, 57,  124, 204, 57,  142, 224, 57,  146, 242, 57,  134,
        5,   91,  126, 20,  91,  128, 40,  91,  131, 68,  91,  139, 88,  91,  122, 108, 91,  136,
        136, 91,  123, 156, 91,  117, 176, 91,  110, 204, 91,  128, 224, 91,  142, 242, 91,  130,
        5,   122, 116, 20,  122, 118, 40,  122, 132, 68,  122, 140, 88,  122, 143, 108, 122, 96,
        136, 122, 114, 156, 122, 138, 176, 122, 131, 204, 122, 149, 224, 122, 101, 242, 122, 111,
        5,   149, 142, 20,  149, 144, 40,  149, 96,  68,  149, 135, 88,  149, 138, 108, 149, 142,
        136, 149, 150, 156, 149, 112, 176, 149, 116, 204, 149, 113, 224, 149, 127, 242, 149, 146,
        5,   183, 118, 20,  183, 119, 40,  183, 143, 68,  183, 110, 88,  183, 114, 108, 183, 128,
        136, 183, 125, 156, 183, 139, 176, 183, 132, 204, 183, 99,  224, 183, 113, 242, 183, 122,
        5,   210, 112, 20,  210, 125, 40,  210, 108, 68,  210, 116, 88,  210, 139, 108, 210, 143,
        136, 210, 130, 156, 210, 103, 176, 210, 117, 204, 210, 135, 224, 210, 138, 242, 210, 137,
        5,   240, 117, 20,  240, 150, 40,  240, 143, 68,  240, 151, 88,  240, 103, 108, 240, 117,
        136, 240, 145, 156, 240, 138, 176, 240, 142, 204, 240, 119, 224, 240, 122, 242, 240, 142}},
  };
  ScratchDir dir(ScratchDir::kStay);
  test::write_file(dir.file("in.gif"), gradient_gif());
  for (const Case& c : cases) {
    for (const char* mode : {"-q", "-qr", "-qc"}) {
      SCOPED_TRACE(testing::Message() << c.filter << " " << mode);
      const test::RunResult result =
          run(dir, {mode, "--filter", c.filter, "--resize", "12x9", "--colors", "8",
                    "--dither=none", "in.gif", "out.gif"});
      ASSERT_EQ(result.status, 0) << result.err;
      const Decoded out = decode(dir.file("out.gif"));
      ASSERT_TRUE(out.read);
      ASSERT_EQ(out.colours.size() * 3, c.expected.size());
      double squares = 0;
      std::vector<std::uint32_t> shown;
      for (std::size_t i = 0; i < out.colours.size(); ++i) {
        for (int channel = 0; channel < 3; ++channel) {
          const double d = double(out.colours[i] >> (16 - 8 * channel) & 0xFF) -
                           double(c.expected[3 * i + channel]);
          squares += d * d;
        }
        if (std::find(shown.begin(), shown.end(), out.colours[i]) == shown.end()) {
          shown.push_back(out.colours[i]);
        }
      }
      EXPECT_LE(shown.size(), 8u);
      EXPECT_LE(std::sqrt(squares / double(c.expected.size())), c.peer_error * 1.05);
    }
    // Without --colors the designed conversion chooses the mixes' colours too, as render mode
    // does: its 108 pixels fit a table, so each is ImageMagick's to a level or two, where the
    // global table's nearest colour would be up to 8 levels off.
    for (const char* mode : {"-q", "-qc"}) {
      SCOPED_TRACE(testing::Message() << c.filter << " " << mode << " without --colors");
      const test::RunResult result =
          run(dir, {mode, "--filter", c.filter, "--resize", "12x9", "in.gif", "out.gif"});
      ASSERT_EQ(result.status, 0) << result.err;
      const Decoded out = decode(dir.file("out.gif"));
      ASSERT_TRUE(out.read);
      ASSERT_EQ(out.colours.size() * 3, c.expected.size());
      int largest = 0;
      for (std::size_t i = 0; i < out.colours.size(); ++i) {
        for (int channel = 0; channel < 3; ++channel) {
          const int d =
              int(out.colours[i] >> (16 - 8 * channel) & 0xFF) - int(c.expected[3 * i + channel]);
          largest = std::max(largest, std::abs(d));
        }
      }
      EXPECT_LE(largest, 2);
    }
  }
}

// A wide screen that the images leave mostly to the background: the rows the resampler reads
// differ from the ones before only under the images, and what they share is passed on as it was.
// Box halving a picture whose images start and end on even columns and rows mixes only equal
// colours, so every output pixel is exactly the source pixel at twice its place, also at the
// edges of the stretches compared (columns 64, 128, ...). A screen 44000 pixels wide halved is
// too wide for the resampler's work space in one pass: it is made in strips (two, the first 13504
// output columns wide, the second reading from screen column 26944), so images also cross the
// strips' edges and the screen's right edge.
TEST(Display, BoxHalvesASparseScreenExactly) {
  struct Rect {
    int left, top, width, height;
    std::uint8_t index;
  };
  struct Screen {
    int width;
    std::vector<Rect> images;
  };
  const Screen screens[] = {
      {300, {{60, 4, 12, 6, 2}, {126, 6, 14, 8, 3}, {254, 2, 2, 16, 2}}},
      {44000,
       {{60, 4, 12, 6, 2},
        {26900, 2, 160, 14, 3},
        {27006, 6, 4, 8, 2},
        {43600, 2, 100, 12, 3},
        {43990, 0, 10, 20, 2}}},
  };
  constexpr int kScreenHeight = 20;
  const std::uint8_t table[4][3] = {{200, 100, 50}, {0, 0, 0}, {20, 220, 90}, {250, 250, 10}};
  for (const Screen& screen : screens) {
    const int width = screen.width;
    const int out_width = width / 2;
    Bytes head = {'G',
                  'I',
                  'F',
                  '8',
                  '9',
                  'a',
                  static_cast<std::uint8_t>(width % 256),
                  static_cast<std::uint8_t>(width / 256),
                  kScreenHeight,
                  0,
                  0xF1,
                  0,
                  0};
    for (const auto& entry : table) head.insert(head.end(), entry, entry + 3);
    GifBuilder gif;
    gif.raw(head);
    for (const Rect& r : screen.images) {
      gif.plain_image(static_cast<std::uint16_t>(r.left), static_cast<std::uint16_t>(r.top),
                      static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height), 2,
                      Bytes(std::size_t(r.width * r.height), r.index));
    }
    ScratchDir dir(ScratchDir::kStay);
    test::write_file(dir.file("in.gif"), gif.trailer().bytes());
    auto source = [&](int x, int y) {
      std::uint8_t index = 0;  // what no image paints
      for (const Rect& r : screen.images) {
        if (x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height) {
          index = r.index;
        }
      }
      return std::uint32_t{table[index][0]} << 16 | std::uint32_t{table[index][1]} << 8 |
             table[index][2];
    };
    for (const char* mode : {"-q", "-qr"}) {
      SCOPED_TRACE(testing::Message() << width << " wide, " << mode);
      const std::string size = std::to_string(out_width) + "x10";
      const test::RunResult result =
          run(dir, {mode, "--filter", "box", "--resize", size, "--colors", "256", "--dither=none",
                    "in.gif", "out.gif"});
      ASSERT_EQ(result.status, 0) << result.err;
      const Decoded out = decode(dir.file("out.gif"));
      ASSERT_TRUE(out.read);
      ASSERT_EQ(out.colours.size(), std::size_t(out_width) * 10u);
      for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < out_width; ++x) {
          ASSERT_EQ(out.colours[std::size_t(y * out_width + x)], source(2 * x, 2 * y))
              << "at " << x << "," << y;
        }
      }
    }
  }
}

// The strips of an output too wide for one pass go to a file beside the canvas, as large as the
// resized picture (44000 x 40 x 3 bytes here, the canvas 440,000): one that meets a file-size
// limit fails as the canvas file does, with its message, the reason and status 1, and no output
// (also as a frame of --frames).
TEST(Display, StripsThatCannotBeWrittenFailAsTheCanvasDoes) {
  constexpr int kScreenWidth = 44000, kScreenHeight = 10;
  GifBuilder gif;
  gif.screen(kScreenWidth, kScreenHeight, 0xF1);
  gif.plain_image(1000, 2, 3000, 6, 2, Bytes(3000 * 6, 3));
  ScratchDir dir(ScratchDir::kStay);
  test::write_file(dir.file("in.gif"), gif.trailer().bytes());
  const std::vector<std::string> args = {"--filter", "box",    "--resize",
                                         "44000x40", "in.gif", "out.gif"};
  test::RunOptions limited;
  limited.file_size_limit = 2000000;  // the canvas and the output fit, the strips' file not
  const test::RunResult failed = test::run_program(dir.path(), args, limited);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("***  Cannot write the temporary file (disk full?) ***"),
            std::string::npos)
      << failed.out;
  EXPECT_EQ(failed.err, "talvinor: .: File too large\n");
  EXPECT_FALSE(test::file_exists(dir.file("out.gif")));
  const test::RunResult written = test::run_program(dir.path(), args);
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(decode(dir.file("out.gif")).width, kScreenWidth);
  // A frame of --frames too: the run stops there, saying how many frames were written.
  std::vector<std::string> frames = args;
  frames.insert(frames.begin(), {"--frames", "all"});
  frames.back() = "frame.gif";
  const test::RunResult stopped = test::run_program(dir.path(), frames, limited);
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.out.find("***  Cannot write the temporary file (disk full?) ***"),
            std::string::npos)
      << stopped.out;
  EXPECT_EQ(stopped.err,
            "talvinor: .: File too large\ntalvinor: 0 frames written before the failure\n");
  EXPECT_FALSE(test::file_exists(dir.file("frame.1.gif")));
}

TEST(Display, ACropOffTheScreenIsAUsageError) {
  ScratchDir dir(ScratchDir::kStay);
  test::write_file(dir.file("in.gif"), pattern_gif());
  test::write_file(dir.file("out.gif"), {'o', 'l', 'd'});
  for (const char* crop : {"9,0,5x4", "0,6,5x4", "13,0,1x1", "0,0,14x9"}) {
    SCOPED_TRACE(crop);
    const test::RunResult result = run(dir, {"--crop", crop, "in.gif", "out.gif"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string("talvinor: the crop ") + crop +
                              " lies outside the 13x9 screen (see 'talvinor --help')\n");
    EXPECT_EQ(test::read_file(dir.file("out.gif")), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.gif", "out.gif"}));
  }
}

TEST(FrameFiles, NamesCarryTheNumberBeforeTheExtension) {
  EXPECT_EQ(frame_file_name("out.gif", 1, 3), "out.001.gif");
  EXPECT_EQ(frame_file_name("out.gif", 300, 3), "out.300.gif");
  EXPECT_EQ(frame_file_name("out.gif", 1234, 3), "out.1234.gif");
  EXPECT_EQ(frame_file_name("a.b/out.GIF", 7, 1), "a.b/out.7.GIF");
  EXPECT_EQ(frame_file_name("a.b/out", 7, 2), "a.b/out.07");
  EXPECT_EQ(frame_file_name("dir/.gif", 2, 1), "dir/.gif.2");
}

// The render fixtures and gifsicle's animations: each file of --frames all is what --frame N
// writes, with and without the display's options and compact mode.
TEST(Frames, EachFileIsThatFrameAlone) {
  std::vector<std::string> inputs;
  for (const char* name :
       {"background-past-table", "dispose-offscreen", "dispose-previous-first",
        "gifsicle-background", "gifsicle-previous", "gifsicle-transparent",
        "imagemagick-background", "imagemagick-previous", "local-tables", "many-colours",
        "no-table", "pillow-disposal-2", "pillow-disposal-3", "transparency"}) {
    inputs.push_back(std::string(TALVINOR_FIXTURES_DIR) + "/render/" + name + ".gif");
  }
  for (const char* name : {"anim-O1", "anim-O2", "anim-O3"}) {
    inputs.push_back(std::string(TALVINOR_FIXTURES_DIR) + "/gifsicle/" + name + ".gif");
  }
  const std::vector<std::vector<std::string>> variants = {
      {},
      {"-c"},
      {"--fit", "16x16"},
      {"--crop", "1,0,2x1", "--resize", "5x3", "--filter", "nearest", "-c"}};
  for (const std::string& input : inputs) {
    const Decoded whole = decode(input);
    ASSERT_TRUE(whole.read) << input;
    for (const std::vector<std::string>& variant : variants) {
      SCOPED_TRACE(input + (variant.empty() ? "" : " " + variant[0]));
      ScratchDir dir(ScratchDir::kStay);
      std::vector<std::string> args = {"-q", "--frames", "all"};
      args.insert(args.end(), variant.begin(), variant.end());
      args.insert(args.end(), {input, "f.gif"});
      const test::RunResult result = run(dir, args);
      ASSERT_EQ(result.status, 0) << result.err;
      const unsigned digits = whole.images >= 10 ? 2 : 1;
      std::vector<std::string> names;
      for (int n = 1; n <= whole.images; ++n) {
        names.push_back(frame_file_name("f.gif", static_cast<std::uint32_t>(n), digits));
      }
      std::vector<std::string> sorted = names;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(dir.entries(), sorted);
      for (int n = 1; n <= whole.images; ++n) {
        std::vector<std::string> single = {"-q", "--frame", std::to_string(n)};
        single.insert(single.end(), variant.begin(), variant.end());
        single.insert(single.end(), {input, "single.gif"});
        ASSERT_EQ(run(dir, single).status, 0);
        EXPECT_EQ(test::read_file(dir.file(names[std::size_t(n) - 1])),
                  test::read_file(dir.file("single.gif")))
            << "frame " << n;
      }
    }
  }
}

// Twelve frames of noise, each some 14 KB as written, onto a file system of 64 KB: the disk fills
// part way. The run stops with status 1 and says how many frames it wrote; those are there, whole
// (each as --frame N writes it), and nothing else is: no partial frame, no hidden file.
TEST(Frames, AFullDiskKeepsTheCompleteFrames) {
  ScratchDir probe(ScratchDir::kStay);
  const std::string mountable =
      "/usr/bin/unshare -rm /bin/sh -c 'mount -t tmpfs -o size=64k tmpfs " + probe.path() +
      "' >/dev/null 2>&1";
  if (std::system(mountable.c_str()) != 0) GTEST_SKIP() << "no small file system can be mounted";

  GifBuilder gif;
  gif.screen(120, 120, 0xF7);
  std::uint32_t seed = 12345;
  for (int frame = 0; frame < 12; ++frame) {
    Bytes pixels(120 * 120);
    for (std::uint8_t& p : pixels) {
      seed = seed * 1103515245u + 12345u;
      p = static_cast<std::uint8_t>(seed >> 16);
    }
    gif.plain_image(0, 0, 120, 120, 8, pixels);
  }
  ScratchDir dir(ScratchDir::kStay);
  test::write_file(dir.file("in.gif"), gif.trailer().bytes());
  // The small file system is seen only in the run's own namespace: what the run left on it is
  // listed and copied out before the namespace goes.
  test::RunOptions options;
  options.wrapper = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                     "mkdir out kept && mount -t tmpfs -o size=64k tmpfs out || exit 97; "
                     "\"$0\" \"$@\"; s=$?; ls -A out >listing; cp -a out/. kept/; exit $s"};
  const test::RunResult result =
      test::run_program(dir.path(), {"-q", "--frames", "all", "in.gif", "out/f.gif"}, options);
  ASSERT_EQ(result.status, 1) << result.err;
  unsigned written = 0;
  ASSERT_EQ(std::sscanf(result.err.c_str(),
                        "%*[^\n]\ntalvinor: %u frames written before the failure", &written),
            1)
      << result.err;
  EXPECT_GE(written, 1u);
  EXPECT_LT(written, 12u);
  std::string expected_listing;
  std::vector<std::string> kept;
  for (unsigned n = 1; n <= written; ++n) {
    const std::string name = frame_file_name("f.gif", n, 2);
    expected_listing += name + "\n";
    kept.push_back(name);
  }
  const Bytes listing = test::read_file(dir.file("listing"));
  EXPECT_EQ(std::string(listing.begin(), listing.end()), expected_listing);
  EXPECT_EQ(test::entries_of(dir.file("kept")), kept);
  for (unsigned n = 1; n <= written; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(run(dir, {"-q", "--frame", std::to_string(n), "in.gif", "single.gif"}).status, 0);
    EXPECT_EQ(test::read_file(dir.file("kept/" + frame_file_name("f.gif", n, 2))),
              test::read_file(dir.file("single.gif")));
  }
}

}  // namespace
}  // namespace talvinor
