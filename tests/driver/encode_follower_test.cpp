// Encoding while the block walk paints the last image: a run that follows the walk, in the
// designed conversion or compact mode, prints and writes exactly what a run that encodes after
// the walk does (its input through a FIFO, which
// cannot be planned ahead), whatever the last image's place, order of rows and ending; and an
// encoding given up when the input turns out to hold another image leaves no trace in the output.
#include "driver/encode_follower.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "encode/image_writer.h"
#include "gif/gif_file.h"
#include "gif/screen_writer.h"
#include "support/capture_stdout.h"
#include "support/encode_harness.h"
#include "support/fifo_runs.h"
#include "support/files.h"
#include "support/gif_builder.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::GifBuilder;

// Screens large enough to be followed: 600 x 480 = 288,000 pixels, and one so wide that an image
// of half its width leaves more of each row than the row cache's band slack, so that the cache
// moves one span at a time.
constexpr std::uint16_t kWidth = 600, kHeight = 480;
constexpr std::uint16_t kWideWidth = 20000, kWideHeight = 16, kHalfWide = 10001;

// Pixels that LZW packs into hardly fewer bytes than they are, different for each seed.
Bytes busy_pixels(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  Bytes pixels(std::size_t{width} * height);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    state = state * 1103515245u + 12345u;
    pixels[i] = static_cast<std::uint8_t>(state >> 16);
  }
  return pixels;
}

// A 256-colour screen, with a first image over all of it when first_image is set. The plan
// passes over no image (the last one never covers the first whole), so the walk is followed.
GifBuilder screen_with(std::uint16_t width, std::uint16_t height, bool first_image) {
  GifBuilder gif;
  gif.screen(width, height, 0x87);
  if (first_image) gif.plain_image(0, 0, width, height, 8, busy_pixels(width, height, 1));
  return gif;
}

struct Last {
  std::uint16_t left, top, width, height;
  bool interlaced;
  std::uint8_t mask = 0xFF;  // the bits its pixels may have
};

GifBuilder& add_last(GifBuilder& gif, const Last& last, std::size_t pixels_given) {
  Bytes pixels = busy_pixels(last.width, last.height, 2);
  pixels.resize(pixels_given);
  for (std::uint8_t& pixel : pixels) pixel &= last.mask;
  gif.image(last.left, last.top, last.width, last.height, last.interlaced ? 0x40 : 0);
  return gif.data(8, test::plain_lzw(8, pixels));
}

void expect_same_runs(const test::TwoRuns& runs) {
  EXPECT_EQ(runs.file.status, runs.fifo.status);
  EXPECT_EQ(runs.file.out, runs.fifo.out);
  EXPECT_EQ(runs.file.err, runs.fifo.err);
  EXPECT_FALSE(runs.file_output.empty() && runs.file.status == 0);
  EXPECT_EQ(runs.file_output, runs.fifo_output);
}

TEST(EncodeFollower, WritesAndPrintsWhatEncodingAfterTheWalkDoes) {
  struct Case {
    const char* name;
    std::uint16_t screen_width, screen_height;
    bool first_image;
    Last last;
    double given;  // the part of the last image's pixels its data holds
    bool trailer;
  };
  // The last image covers half of the screen or more, or the run encodes after the walk.
  const std::vector<Case> cases = {
      {"the only image", kWidth, kHeight, false, {0, 0, kWidth, kHeight, false}, 1, true},
      {"the only image, interlaced",
       kWidth,
       kHeight,
       false,
       {0, 0, kWidth, kHeight, true},
       1,
       true},
      // Compact mode reads every row to know the table's size before it writes anything.
      {"the only image, of 16 colours",
       kWidth,
       kHeight,
       false,
       {0, 0, kWidth, kHeight, false, 0x0F},
       1,
       true},
      {"inside the screen", kWidth, kHeight, true, {20, 40, 560, 400, false}, 1, true},
      {"inside the screen, interlaced", kWidth, kHeight, true, {20, 41, 560, 399, true}, 1, true},
      {"past the right and bottom edges",
       kWidth,
       kHeight,
       true,
       {100, 100, 600, 480, false},
       1,
       true},
      {"past the edges, interlaced", kWidth, kHeight, true, {100, 101, 600, 480, true}, 1, true},
      {"a small image", kWidth, kHeight, true, {10, 10, 200, 200, false}, 1, true},
      // Encoded after the walk, with the thread prepared for the image it could not follow.
      {"a small image on a screen of 4 MiB", 2400, 1800, true, {10, 10, 200, 200, false}, 1, true},
      {"off the screen", kWidth, kHeight, true, {kWidth, 0, 10, 10, false}, 1, true},
      {"an end code half way", kWidth, kHeight, true, {0, 20, kWidth, 400, false}, 0.5, true},
      {"an end code half way, interlaced",
       kWidth,
       kHeight,
       true,
       {0, 20, kWidth, 400, true},
       0.6,
       true},
      {"one span a row",
       kWideWidth,
       kWideHeight,
       true,
       {0, 0, kHalfWide, kWideHeight, false},
       1,
       true},
      {"one span a row, interlaced",
       kWideWidth,
       kWideHeight,
       true,
       {kHalfWide - 2, 0, kHalfWide, kWideHeight - 1, true},
       1,
       true},
      {"no trailer", kWidth, kHeight, false, {0, 0, kWidth, kHeight, false}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifBuilder gif = screen_with(c.screen_width, c.screen_height, c.first_image);
    const auto given =
        static_cast<std::size_t>(c.given * std::size_t{c.last.width} * c.last.height);
    add_last(gif, c.last, given);
    if (c.trailer) gif.trailer();
    for (const char* mode : {"", "-c"}) {
      SCOPED_TRACE(mode);
      std::vector<std::string> options;
      if (*mode != 0) options.emplace_back(mode);
      expect_same_runs(test::run_from_file_and_fifo(gif.bytes(), options));
    }
  }
}

TEST(EncodeFollower, EndsAsEncodingAfterTheWalkDoesWhenTheInputOrTheOutputFails) {
  const Last whole{0, 0, kWidth, kHeight, false};
  {
    SCOPED_TRACE("the input ends inside the last image");
    GifBuilder gif = screen_with(kWidth, kHeight, false);
    Bytes input = add_last(gif, whole, std::size_t{kWidth} * kHeight).bytes();
    input.resize(input.size() - input.size() / 4);
    expect_same_runs(test::run_from_file_and_fifo(input));
  }
  {
    SCOPED_TRACE("a bad code size");
    GifBuilder gif = screen_with(kWidth, kHeight, true);
    gif.image(0, 1, kWidth, kHeight - 1).data(11, Bytes{1, 2, 3}).trailer();
    expect_same_runs(test::run_from_file_and_fifo(gif.bytes()));
  }
  {
    SCOPED_TRACE("the output meets a file-size limit half way");
    GifBuilder gif = screen_with(kWidth, kHeight, false);
    add_last(gif, whole, std::size_t{kWidth} * kHeight).trailer();
    test::RunOptions limited;
    limited.file_size_limit = std::int64_t{kWidth} * kHeight + 20000;  // the canvas file fits
    const test::TwoRuns runs = test::run_from_file_and_fifo(gif.bytes(), {}, limited);
    EXPECT_EQ(runs.file.status, 1);
    expect_same_runs(runs);
  }
  {
    SCOPED_TRACE("quiet");
    GifBuilder gif = screen_with(kWidth, kHeight, false);
    add_last(gif, {0, 0, kWidth, kHeight, true}, std::size_t{kWidth} * kHeight).trailer();
    expect_same_runs(test::run_from_file_and_fifo(gif.bytes(), {"-q"}));
  }
}

// Paints rows first .. end - 1 of the screen with pixels (a whole screen's worth) and writes them
// back.
void paint_rows(const Bytes& pixels, std::uint32_t first, std::uint32_t end) {
  canvas_set_area(0, 0, kWidth, kHeight, true);
  for (std::uint32_t y = first; y < end; ++y) {
    std::uint8_t* row = canvas_paint_row(static_cast<std::uint16_t>(y));
    std::copy_n(pixels.begin() + std::ptrdiff_t{y} * kWidth, kWidth, row);
  }
  canvas_flush();
}

// The encoding that follows the walk in the designed conversion.
EncodeFollower::Encode image_of(GifWriter* writer) {
  return [writer](RowSource& rows) { return gif_write_image(writer, kWidth, kHeight, 0, 0, rows); };
}

// The output file of a screen descriptor and the canvas's image, encoded by `encode`.
template <typename Encode>
Bytes write_output(const char* name, Encode encode) {
  std::array<std::uint8_t, 768> palette{};
  GifWriter* writer = test::open_writer(name);
  EXPECT_NE(writer, nullptr);
  EXPECT_EQ(gif_write_screen(writer, kWidth, kHeight, 256, palette.data(), 8), 0);
  {
    test::CaptureStdout quiet;
    EXPECT_EQ(encode(writer), 0);
  }
  EXPECT_EQ(gif_close(writer), 0);
  return test::read_file(name);
}

// The rows of an image of `rows` rows in the order its decoder paints them.
std::vector<std::uint32_t> paint_order(std::uint32_t rows, bool interlaced) {
  std::vector<std::uint32_t> order;
  const std::uint32_t starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass) {
    for (std::uint32_t y = interlaced ? starts[pass] : 0; y < rows;
         y += interlaced ? steps[pass] : 1)
      order.push_back(y);
  }
  return order;
}

// The walk painting its last image (rows 100 to 399; the rows above and below it painted before,
// the rows inside never), with the encoder given every chance to run ahead after each row: it may
// take only rows that nothing paints again. Its thread is started for the encoding, or prepared
// before the canvas file was filled, as a run does.
TEST(EncodeFollower, TakesOnlyRowsThatAreFinal) {
  constexpr std::uint16_t kTop = 100, kRows = 300;
  for (const bool interlaced : {false, true}) {
    for (const bool prepared : {false, true}) {
      SCOPED_TRACE(std::string(interlaced ? "interlaced" : "plain") +
                   (prepared ? ", prepared" : ""));
      EncodeFollower follower;
      if (prepared) follower.prepare();
      test::ScratchDir dir;
      {
        test::CaptureStdout quiet;
        ASSERT_EQ(canvas_create(kWidth, kHeight), 0);
      }
      follower.wait_until_prepared();
      const Bytes before = busy_pixels(kWidth, kHeight, 5);
      paint_rows(before, 0, kTop);
      paint_rows(before, kTop + kRows, kHeight);
      const Bytes image = busy_pixels(kWidth, kRows, 6);

      const Bytes followed = write_output("followed.gif", [&](GifWriter* writer) {
        canvas_set_area(0, kTop, kWidth, kRows, !interlaced);
        EXPECT_TRUE(follower.start(writer, interlaced, image_of(writer)));
        for (const std::uint32_t y : paint_order(kRows, interlaced)) {
          follower.wait_until_encoder_waits();
          std::uint8_t* row = canvas_paint_row(static_cast<std::uint16_t>(y));
          std::copy_n(image.begin() + std::ptrdiff_t{y} * kWidth, kWidth, row);
        }
        canvas_flush();
        follower.wait_until_encoder_waits();
        return follower.finish();
      });
      const Bytes direct = write_output("direct.gif", [&](GifWriter* writer) {
        canvas_set_area(0, 0, kWidth, kHeight, true);
        return gif_write_image(writer, kWidth, kHeight, 0, 0);
      });
      canvas_delete();
      EXPECT_EQ(followed, direct);
    }
  }
}

TEST(EncodeFollower, AnEncodingGivenUpLeavesNothingInTheOutput) {
  test::ScratchDir dir;
  {
    test::CaptureStdout quiet;
    ASSERT_EQ(canvas_create(kWidth, kHeight), 0);
  }
  const Bytes first = busy_pixels(kWidth, kHeight, 3);
  const Bytes second(std::size_t{kWidth} * kHeight, 7);  // far fewer bytes than first's rows
  paint_rows(first, 0, kHeight);

  const Bytes given_up = write_output("given-up.gif", [&](GifWriter* writer) {
    EncodeFollower follower;
    canvas_set_area(0, 100, kWidth, 300, true);
    EXPECT_TRUE(follower.start(writer, false, image_of(writer)));
    paint_rows(first, 100, 300);
    follower.wait_until_encoder_waits();  // the encoder has written rows 0 .. 299
    EXPECT_TRUE(follower.abandon());
    paint_rows(second, 0, kHeight);  // an image the first pass did not see paints every row
    canvas_set_area(0, 0, kWidth, kHeight, true);
    return gif_write_image(writer, kWidth, kHeight, 0, 0);
  });
  const Bytes direct = write_output("direct.gif", [&](GifWriter* writer) {
    canvas_set_area(0, 0, kWidth, kHeight, true);
    return gif_write_image(writer, kWidth, kHeight, 0, 0);
  });
  canvas_delete();
  EXPECT_EQ(given_up, direct);
}

}  // namespace
}  // namespace talvinor
