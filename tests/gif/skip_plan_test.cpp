// Decoding only what shows: which images the plan passes over, and that a run which passes over
// images prints and writes exactly what a run that decodes every image does. The run that decodes
// every image reads its input through a FIFO, which cannot be read twice.
#include "gif/skip_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gif/block_reader.h"
#include "gif/gif_file.h"
#include "support/fifo_runs.h"
#include "support/gif_builder.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::GifBuilder;
using test::read_file;
using test::ScratchDir;
using test::write_file;

struct Frame {
  std::uint16_t left, top, width, height;
};

// A screen with a 4-colour global table and one plain image per frame, each pixel the frame's
// number + 1 (mod 4).
Bytes frames_gif(std::uint16_t width, std::uint16_t height, const std::vector<Frame>& frames) {
  GifBuilder gif;
  gif.screen(width, height, 0x81);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    const Bytes pixels(std::size_t{f.width} * f.height, static_cast<std::uint8_t>((i + 1) % 4));
    gif.plain_image(f.left, f.top, f.width, f.height, 2, pixels);
  }
  return gif.trailer().bytes();
}

// Which images the plan for this input passes over, in the default mode or (rendered) in
// render mode up to frame.
std::vector<bool> planned(const Bytes& input, bool rendered = false, std::uint32_t frame = 0) {
  ScratchDir dir(ScratchDir::kStay);
  write_file(dir.file("in.gif"), input);
  GifReader* reader = gif_open(dir.file("in.gif").c_str());
  EXPECT_NE(reader, nullptr);
  EXPECT_EQ(gif_read_screen(reader), 0);
  std::uint8_t table[256 * 3];
  if (reader->has_global_table != 0) gif_read_color_table(reader, reader->global_count, table);
  SkipPlan plan;
  if (rendered) {
    plan.make_rendered(reader, frame, table);
  } else {
    plan.make(reader);
  }
  std::vector<bool> passed;
  for (std::uint32_t i = 0; i < 8; ++i) passed.push_back(plan.passes_over(i));
  static_cast<void>(gif_close(reader));
  return passed;
}

TEST(SkipPlan, PassesOverWhatLaterImagesPaintWhole) {
  struct Case {
    const char* name;
    std::uint16_t width, height;
    std::vector<Frame> frames;
    std::vector<bool> passed;  // the first frames.size() entries
  };
  const std::vector<Case> cases = {
      {"full-screen frames", 8, 6, {{0, 0, 8, 6}, {0, 0, 8, 6}, {0, 0, 8, 6}}, {1, 1, 0}},
      {"two halves cover a whole", 8, 6, {{0, 0, 8, 6}, {0, 0, 8, 3}, {0, 3, 8, 3}}, {1, 0, 0}},
      {"one pixel short", 8, 6, {{0, 0, 8, 6}, {0, 0, 8, 5}}, {0, 0}},
      {"a hole between", 8, 6, {{0, 0, 8, 6}, {0, 0, 3, 6}, {4, 0, 4, 6}}, {0, 0, 0}},
      {"a smaller image inside", 8, 6, {{2, 2, 2, 2}, {1, 1, 4, 4}}, {1, 0}},
      {"painted over only off the screen", 8, 6, {{6, 4, 2, 2}, {6, 4, 9, 9}}, {1, 0}},
      {"nothing on the screen", 8, 6, {{8, 0, 4, 4}, {0, 6, 4, 4}, {0, 0, 1, 1}}, {1, 1, 0}},
      {"empty rectangle", 8, 6, {{0, 0, 0, 4}, {0, 0, 1, 1}}, {1, 0}},
      {"the last image shows", 8, 6, {{0, 0, 1, 1}}, {0}},
      // 1,000 columns make cells 4 pixels wide: a cover from column 1 leaves cell 0 unsure.
      {"coarse cells stay on the safe side", 1000, 2, {{0, 0, 1000, 2}, {1, 0, 999, 2}}, {0, 0}},
      {"coarse cells, a whole cover", 1000, 2, {{3, 0, 990, 2}, {0, 0, 1000, 2}}, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<bool> got = planned(frames_gif(c.width, c.height, c.frames));
    EXPECT_EQ(std::vector<bool>(got.begin(), got.begin() + static_cast<long>(c.passed.size())),
              c.passed);
  }
}

// Graphic controls: disposal 2 or 3, with or without transparent index 0.
Bytes control(std::uint8_t disposal, bool transparent) {
  return {0x21, 0xF9, 4, static_cast<std::uint8_t>(disposal << 2 | (transparent ? 1 : 0)),
          0,    0,    0, 0};
}

TEST(SkipPlan, PassesOverInRenderModeOnlyWhatStaysHidden) {
  const std::uint16_t w = 8, h = 6;
  const Bytes full(std::size_t{w} * h, 1);
  auto screen = [&] {
    GifBuilder gif;
    gif.screen(w, h, 0x81);  // 4 colours, what a code size of 2 reaches
    return gif;
  };
  // A full-screen image whose local table (packed) repeats the global table's first entries.
  auto held_local = [&](GifBuilder gif, std::uint8_t min_code_size, std::uint8_t packed) {
    gif.raw({0x2C, 0, 0, 0, 0, static_cast<std::uint8_t>(w), 0, static_cast<std::uint8_t>(h), 0,
             packed});
    gif.color_table(1 << ((packed & 7) + 1));
    return gif.data(min_code_size, test::plain_lzw(min_code_size, full));
  };
  struct Case {
    const char* name;
    Bytes input;
    std::uint32_t frame;
    std::vector<bool> passed;
  };
  const std::vector<Case> cases = {
      {"full-screen frames",
       screen().plain_image(0, 0, w, h, 2, full).plain_image(0, 0, w, h, 2, full).trailer().bytes(),
       0,
       {1, 0}},
      {"a hidden image's transparency and disposal do not matter",
       screen()
           .raw(control(2, true))
           .plain_image(0, 0, w, h, 2, full)
           .raw(control(3, true))
           .plain_image(0, 0, w, h, 2, full)
           .plain_image(0, 0, w, h, 2, full)
           .trailer()
           .bytes(),
       0,
       {1, 1, 0}},
      {"a cover with a transparent index shows what lies under it",
       screen()
           .plain_image(0, 0, w, h, 2, full)
           .raw(control(0, true))
           .plain_image(0, 0, w, h, 2, full)
           .trailer()
           .bytes(),
       0,
       {0, 0}},
      {"a cover restored to what it covered",
       screen()
           .plain_image(0, 0, w, h, 2, full)
           .raw(control(3, false))
           .plain_image(0, 0, w, h, 2, full)
           .plain_image(0, 0, 1, 1, 2, {2})
           .trailer()
           .bytes(),
       0,
       {0, 0, 0}},
      {"a last cover's disposal never runs",
       screen()
           .plain_image(0, 0, w, h, 2, full)
           .raw(control(3, false))
           .plain_image(0, 0, w, h, 2, full)
           .trailer()
           .bytes(),
       0,
       {1, 0}},
      {"a cover cleared to the background",
       screen()
           .plain_image(0, 0, w, h, 2, full)
           .raw(control(2, false))
           .plain_image(0, 0, w, h, 2, full)
           .plain_image(0, 0, 1, 1, 2, {2})
           .trailer()
           .bytes(),
       0,
       {1, 0, 0}},
      {"a local table places its colours",
       screen()
           .plain_image(0, 0, w, h, 2, full, 0x81)
           .plain_image(0, 0, w, h, 2, full)
           .trailer()
           .bytes(),
       0,
       {0, 0}},
      {"a local table of colours the global table holds places none",
       held_local(screen(), 2, 0x81).plain_image(0, 0, w, h, 2, full).trailer().bytes(),
       0,
       {1, 0}},
      {"indices past a local table's end place black",
       held_local(screen(), 3, 0x80).plain_image(0, 0, w, h, 2, full).trailer().bytes(),
       0,
       {0, 0}},
      {"indices past the global table's end place black",
       screen().plain_image(0, 0, w, h, 3, full).plain_image(0, 0, w, h, 2, full).trailer().bytes(),
       0,
       {0, 0}},
      {"images after the frame paint nothing",
       screen()
           .plain_image(0, 0, w, h, 2, full)
           .plain_image(0, 0, w, h, 2, full)
           .plain_image(0, 0, w, h, 2, full)
           .trailer()
           .bytes(),
       1,
       {0, 0, 0}},
      {"the frame's own image covers",
       screen()
           .plain_image(0, 0, w, h, 2, full)
           .plain_image(0, 0, w, h, 2, full)
           .plain_image(0, 0, w, h, 2, full)
           .trailer()
           .bytes(),
       2,
       {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<bool> got = planned(c.input, true, c.frame);
    EXPECT_EQ(std::vector<bool>(got.begin(), got.begin() + static_cast<long>(c.passed.size())),
              c.passed);
  }
}

TEST(SkipPlan, ListsImagesAsTheBlockWalkFindsThem) {
  // An extension, a stray byte and a local table between the images; the image data's sub-blocks
  // hold bytes that look like blocks.
  const Bytes input = GifBuilder()
                          .screen(4, 2, 0x81)
                          .comment("a comment")
                          .raw({0x00})
                          .image(0, 0, 4, 2)
                          .data(2, Bytes{0x2C, 0x21, 0x3B, 0x2C}, 2)
                          .plain_image(0, 0, 4, 2, 2, Bytes(8, 1), 0x81)
                          .bytes();  // no trailer
  EXPECT_EQ(planned(input), (std::vector<bool>{1, 0, 0, 0, 0, 0, 0, 0}));
}

// The plan answers and the walk acts: three screen-sized images, the first two passed over. The
// walk asks about each image in turn, then tells whether the one it decoded filled its rectangle.
TEST(SkipPlan, AnswersWhereToPaintAgainFrom) {
  const Bytes input = GifBuilder()
                          .screen(4, 2, 0x81)
                          .plain_image(0, 0, 4, 2, 2, Bytes(8, 1))
                          .plain_image(0, 0, 4, 2, 2, Bytes(8, 2))
                          .plain_image(0, 0, 4, 2, 2, Bytes(8, 3))
                          .trailer()
                          .bytes();
  enum class Walk { kCoverFilled, kCoverStoppedShort, kEndedAfterTwo };
  for (const Walk walk : {Walk::kCoverFilled, Walk::kCoverStoppedShort, Walk::kEndedAfterTwo}) {
    SCOPED_TRACE(static_cast<int>(walk));
    ScratchDir dir(ScratchDir::kStay);
    write_file(dir.file("in.gif"), input);
    GifReader* reader = gif_open(dir.file("in.gif").c_str());
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(gif_read_screen(reader), 0);
    std::uint8_t table[256 * 3];
    ASSERT_EQ(gif_read_color_table(reader, reader->global_count, table), 0);
    const std::uint64_t first_block = 13 + 3u * reader->global_count;
    SkipPlan plan;
    plan.make(reader);
    // The descriptor the walk has just read, for every image alike.
    reader->image_left = reader->image_top = 0;
    reader->image_width = 4;
    reader->image_height = 2;
    EXPECT_TRUE(plan.pass_over_next(reader));
    EXPECT_TRUE(plan.pass_over_next(reader));
    std::optional<Repaint> again;
    if (walk == Walk::kEndedAfterTwo) {
      again = plan.repaint_at_end();
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->images, 2u);
    } else {
      EXPECT_FALSE(plan.pass_over_next(reader));
      again = plan.repaint_after(reader, walk == Walk::kCoverFilled);
      if (walk == Walk::kCoverFilled) {
        EXPECT_FALSE(again.has_value());
        EXPECT_FALSE(plan.repaint_at_end().has_value());
      } else {
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->images, 3u);
      }
    }
    if (again) {
      EXPECT_EQ(again->from, first_block);
      // Once painting again is asked for, the plan passes over nothing and asks no more.
      EXPECT_FALSE(plan.passes_over(0));
      EXPECT_FALSE(plan.repaint_after(reader, false).has_value());
      EXPECT_FALSE(plan.repaint_at_end().has_value());
    }
    static_cast<void>(gif_close(reader));
  }
}

// Frames 0 and 1 fill the screen; frame 2, which a plan counts on to cover them, is damaged.
TEST(SkipPlan, PaintsAgainWhenACoverStopsShort) {
  const std::uint16_t w = 12, h = 9;
  auto base = [&] {
    GifBuilder gif;
    gif.screen(w, h, 0x81)
        .plain_image(0, 0, w, h, 2, Bytes(std::size_t{w} * h, 1))
        .plain_image(0, 0, w, h, 2, Bytes(std::size_t{w} * h, 2))
        .plain_image(3, 2, 4, 4, 2, Bytes(16, 0));  // over the cover's first rows
    return gif;
  };
  const Bytes half(std::size_t{w} * h / 2, 3);
  struct Case {
    const char* name;
    Bytes input;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"whole cover",
       base().plain_image(0, 0, w, h, 2, Bytes(std::size_t{w} * h, 3)).trailer().bytes()});
  cases.push_back({"end code halfway",
                   base().image(0, 0, w, h).data(2, test::plain_lzw(2, half)).trailer().bytes()});
  cases.push_back(
      {"interlaced, end code halfway",
       base().image(0, 0, w, h, 0x40).data(2, test::plain_lzw(2, half)).trailer().bytes()});
  cases.push_back(
      {"bad code size", base().image(0, 0, w, h).data(9, Bytes{1, 2, 3}).trailer().bytes()});
  cases.push_back({"no data at all", base().image(0, 0, w, h).bytes()});
  {
    Bytes cut = base().plain_image(0, 0, w, h, 2, Bytes(std::size_t{w} * h, 3)).bytes();
    cut.resize(cut.size() - 20);  // the input ends inside the cover's data
    cases.push_back({"input ends inside the cover", cut});
  }
  cases.push_back(
      {"a later whole cover", base()
                                  .image(0, 0, w, h)
                                  .data(2, test::plain_lzw(2, half))
                                  .plain_image(0, 0, w, h, 2, Bytes(std::size_t{w} * h, 1))
                                  .trailer()
                                  .bytes()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TwoRuns runs = test::run_from_file_and_fifo(c.input);
    EXPECT_EQ(runs.file.status, 0);
    EXPECT_EQ(runs.file.status, runs.fifo.status);
    EXPECT_EQ(runs.file.out, runs.fifo.out);
    EXPECT_EQ(runs.file.err, runs.fifo.err);
    EXPECT_FALSE(runs.file_output.empty());
    EXPECT_EQ(runs.file_output, runs.fifo_output);
  }
}

// Render mode: images cleared, restored and seen through before the cover stops short, and a
// local table whose colours come first in the output table.
TEST(SkipPlan, PaintsAgainInRenderModeAsTheWalkPaints) {
  const std::uint16_t w = 12, h = 9;
  const std::size_t area = std::size_t{w} * h;
  auto base = [&](std::uint16_t screen_width) {
    GifBuilder gif;
    gif.screen(screen_width, h, 0x81)
        .plain_image(2, 2, 4, 4, 2, Bytes(16, 3), 0x81)
        .raw(control(3, false))
        .plain_image(0, 0, w, h, 2, Bytes(area, 1))
        .raw(control(2, true))
        .plain_image(0, 0, w, h, 2, Bytes(area, 2))
        .raw(control(0, true))
        .plain_image(1, 1, 6, 6, 2, Bytes(36, 0))
        .plain_image(0, 0, w, h, 2, Bytes(area, 3));
    return gif;
  };
  const Bytes half(area / 2, 1);
  struct Case {
    const char* name;
    Bytes input;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"whole cover", base(w).plain_image(0, 0, w, h, 2, Bytes(area, 2)).trailer().bytes()});
  cases.push_back({"end code halfway",
                   base(w).image(0, 0, w, h).data(2, test::plain_lzw(2, half)).trailer().bytes()});
  cases.push_back({"restored, then cut short", base(w)
                                                   .raw(control(3, false))
                                                   .image(0, 0, w, h)
                                                   .data(2, test::plain_lzw(2, half))
                                                   .plain_image(0, 0, 3, 3, 2, Bytes(9, 2))
                                                   .trailer()
                                                   .bytes()});
  cases.push_back(
      {"bad code size", base(w).image(0, 0, w, h).data(9, Bytes{1, 2, 3}).trailer().bytes()});
  {
    // Cleared to paint again, the canvas holds the background, not index 0, where no image
    // paints (the screen is wider than the images).
    Bytes input = base(w + 4).image(0, 0, w, h).data(2, test::plain_lzw(2, half)).trailer().bytes();
    input[11] = 2;  // the screen descriptor's background index
    cases.push_back({"end code halfway, background 2", input});
  }
  for (const Case& c : cases) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-r"}, std::vector<std::string>{"-r", "--frame", "5"},
          std::vector<std::string>{"-r", "-c"}}) {
      SCOPED_TRACE(std::string(c.name) + " " + options.back());
      const test::TwoRuns runs = test::run_from_file_and_fifo(c.input, options);
      EXPECT_EQ(runs.file.status, 0);
      EXPECT_EQ(runs.file.status, runs.fifo.status);
      EXPECT_EQ(runs.file.out, runs.fifo.out);
      EXPECT_EQ(runs.file.err, runs.fifo.err);
      EXPECT_FALSE(runs.file_output.empty());
      EXPECT_EQ(runs.file_output, runs.fifo_output);
    }
  }
}

}  // namespace
}  // namespace talvinor
