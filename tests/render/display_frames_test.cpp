// Output for a display, end to end: the real program crops, resizes and writes every frame, and
// giflib reads the results back. Nearest is checked pixel by pixel against the source pixel under
// each output pixel's centre in every mode, Lanczos against ImageMagick's figures, --frames all
// against --frame N file by file, and a disk that fills up half way against the frames it keeps.
#include <gtest/gtest.h>

#include <algorithm>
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
