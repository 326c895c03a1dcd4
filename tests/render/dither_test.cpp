// Nearest colours, the three ways of turning colours into indices, and the fixed palettes.
#include "render/dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "quality_cases.h"
#include "render/fixed_palette.h"
#include "render/palette_search.h"
#include "support/gif_builder.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

std::uint8_t brute_nearest(const std::vector<std::uint8_t>& palette, int r, int g, int b) {
  std::uint32_t best = ~0u;
  std::uint8_t found = 0;
  for (std::size_t i = 0; i < palette.size() / 3; ++i) {
    const std::uint32_t d =
        distance2(rgb_of(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(g),
                         static_cast<std::uint32_t>(b)),
                  rgb_at(palette.data(), static_cast<std::uint32_t>(i)));
    if (d < best) {
      best = d;
      found = static_cast<std::uint8_t>(i);
    }
  }
  return found;
}

TEST(PaletteSearch, AnswersAsASearchOfTheWholePalette) {
  quality::Rng rng(17);
  std::vector<std::vector<std::uint8_t>> palettes;
  for (int n : {1, 2, 7, 64, 256}) {
    std::vector<std::uint8_t> p;
    for (int i = 0; i < 3 * n; ++i) p.push_back(static_cast<std::uint8_t>(rng.below(256)));
    palettes.push_back(p);
  }
  // Repeated colours and ties: the first entry wins. 256 equal entries also fill the cells' lists
  // past what they hold, so the lists are learnt again on the way.
  palettes.push_back(std::vector<std::uint8_t>(768, 77));
  palettes.push_back({0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255});
  palettes.push_back({10, 10, 10, 12, 10, 10});  // 11,10,10 is as near to both
  for (const auto& palette : palettes) {
    SCOPED_TRACE(palette.size() / 3);
    PaletteSearch search;
    ASSERT_TRUE(search.start(palette.data(), static_cast<std::uint16_t>(palette.size() / 3)));
    for (int i = 0; i < 40000; ++i) {
      const int r = rng.below(256), g = rng.below(256), b = rng.below(256);
      ASSERT_EQ(search.nearest(r, g, b), brute_nearest(palette, r, g, b))
          << r << "," << g << "," << b;
    }
    EXPECT_EQ(search.nearest(11, 10, 10), brute_nearest(palette, 11, 10, 10));
  }
}

struct Mapped {
  std::vector<std::uint8_t> indices;
  double mean_level = 0;  // of the palette colours painted, over every channel
};

// every_cell: every cell's answer learnt before the first row, as on a large frame.
Mapped map_frame(const quality::Frame& f, const std::vector<std::uint8_t>& palette,
                 DitherMethod method, bool restart_half_way = false, bool every_cell = false) {
  PaletteSearch search;
  Ditherer ditherer;
  Mapped m;
  if (!search.start(palette.data(), static_cast<std::uint16_t>(palette.size() / 3))) return m;
  if (every_cell) search.learn_every_cell();
  if (!ditherer.start(method, static_cast<std::uint16_t>(f.width), search)) return m;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(f.width));
  if (restart_half_way) {
    for (int y = 0; y < f.height / 2; ++y) ditherer.row(f.rgb.data() + 3 * y * f.width, row.data());
    ditherer.restart();
  }
  double sum = 0;
  for (int y = 0; y < f.height; ++y) {
    ditherer.row(f.rgb.data() + 3 * y * f.width, row.data());
    for (const std::uint8_t i : row) {
      m.indices.push_back(i);
      for (int c = 0; c < 3; ++c) sum += palette[3 * i + c];
    }
  }
  m.mean_level = sum / (3.0 * f.width * f.height);
  return m;
}

quality::Frame flat(int width, int height, std::uint8_t level) {
  return {width, height, std::vector<std::uint8_t>(3u * width * height, level)};
}

const std::vector<std::uint8_t> kBlackWhite = {0, 0, 0, 255, 255, 255};

TEST(Ditherer, ErrorDiffusionKeepsTheMeanLevel) {
  for (const int level : {1, 64, 100, 128, 200, 254}) {
    SCOPED_TRACE(level);
    const Mapped m = map_frame(flat(61, 40, static_cast<std::uint8_t>(level)), kBlackWhite,
                               DitherMethod::kFloydSteinberg);
    EXPECT_NEAR(m.mean_level, level, 2.0);
  }
  // With no error to carry every pixel is its nearest colour.
  const Mapped none = map_frame(flat(9, 3, 100), kBlackWhite, DitherMethod::kNone);
  EXPECT_EQ(none.indices, std::vector<std::uint8_t>(27, 0));
}

TEST(Ditherer, ErrorDiffusionRunsBothWaysAndDropsWhatFallsOffTheEdges) {
  // A grey of one third on one row of three: the error walks right, 7/16 at a time.
  // 85 -> black (err 85), 85 + 37 = 122 -> black, 85 + 53 = 138 -> white.
  const Mapped one = map_frame(flat(3, 1, 85), kBlackWhite, DitherMethod::kFloydSteinberg);
  EXPECT_EQ(one.indices, (std::vector<std::uint8_t>{0, 0, 1}));
  // On the second row the walk turns: its first pixel is the rightmost one. The row above left
  // 791, 344 and -463 sixteenths in its columns. From the right: 85 + (-463 + 8 >> 4) = 56, black
  // (error 56); 85 + (344 + 392 + 8 >> 4) = 131, white (error -124); 85 + (791 - 868 + 8 >> 4) =
  // 80, black. Run left to right it would start with white.
  const Mapped two = map_frame(flat(3, 2, 85), kBlackWhite, DitherMethod::kFloydSteinberg);
  EXPECT_EQ(two.indices, (std::vector<std::uint8_t>{0, 0, 1, 0, 1, 0}));
}

// Floyd-Steinberg as the textbook writes it, one pixel after another with a whole row of error
// terms for the row below: the ditherer's faster walk must give the same indices.
std::vector<std::uint8_t> textbook_diffusion(const quality::Frame& f,
                                             const std::vector<std::uint8_t>& palette) {
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(f.width) * f.height);
  // Sixteenths sent to each column of the row below, and to the next row after it.
  std::vector<int> below(3 * static_cast<std::size_t>(f.width), 0);
  for (int y = 0; y < f.height; ++y) {
    std::vector<int> next(3 * static_cast<std::size_t>(f.width), 0);
    const int step = y % 2 == 0 ? 1 : -1;
    int carry[3] = {0, 0, 0};
    for (int i = 0; i < f.width; ++i) {
      const int x = step == 1 ? i : f.width - 1 - i;
      const std::uint8_t* px = f.rgb.data() + 3 * (static_cast<std::size_t>(y) * f.width + x);
      int want[3];
      for (int c = 0; c < 3; ++c) {
        want[c] = std::clamp((16 * px[c] + below[3 * x + c] + carry[c] + 8) >> 4, 0, 255);
      }
      // The nearest entry to the middle of the wanted colour's 4 x 4 x 4 cell.
      const std::uint8_t index = brute_nearest(palette, want[0] >> 2 << 2 | 2,
                                               want[1] >> 2 << 2 | 2, want[2] >> 2 << 2 | 2);
      indices[static_cast<std::size_t>(y) * f.width + x] = index;
      for (int c = 0; c < 3; ++c) {
        const int err = want[c] - palette[3 * index + c];
        carry[c] = 7 * err;
        const int before = x - step, after = x + step;
        if (before >= 0 && before < f.width) next[3 * before + c] += 3 * err;
        next[3 * x + c] += 5 * err;
        if (after >= 0 && after < f.width) next[3 * after + c] += err;
      }
    }
    below.swap(next);
  }
  return indices;
}

TEST(Ditherer, ErrorDiffusionIsTheTextbookLoop) {
  quality::Rng rng(29);
  // Widths about the walk's blocks of 64 columns, and one and two columns; frames of noise with
  // black and white areas (clamped colours), of photo-like shapes, and of few palette colours.
  for (const int width : {1, 2, 3, 63, 64, 65, 129, 200}) {
    for (const int entries : {2, 7, 256}) {
      SCOPED_TRACE(testing::Message() << width << " columns, " << entries << " entries");
      std::vector<std::uint8_t> palette;
      for (int i = 0; i < 3 * entries; ++i)
        palette.push_back(static_cast<std::uint8_t>(rng.below(256)));
      quality::Frame f{width, 9, {}};
      for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < width; ++x) {
          const int area = (x / 7 + y / 3) % 4;  // noise, black, white, a mid grey
          for (int c = 0; c < 3; ++c) {
            f.rgb.push_back(static_cast<std::uint8_t>(area == 0   ? rng.below(256)
                                                      : area == 1 ? rng.below(3)
                                                      : area == 2 ? 255 - rng.below(3)
                                                                  : 128));
          }
        }
      }
      const std::vector<std::uint8_t> expected = textbook_diffusion(f, palette);
      EXPECT_EQ(map_frame(f, palette, DitherMethod::kFloydSteinberg).indices, expected);
      EXPECT_EQ(map_frame(f, palette, DitherMethod::kFloydSteinberg, false, true).indices,
                expected);
    }
  }
  const quality::Frame photo = quality::photo(5);
  EXPECT_EQ(map_frame(photo, quality::seven_colors(), DitherMethod::kFloydSteinberg).indices,
            textbook_diffusion(photo, quality::seven_colors()));
}

TEST(Ditherer, SameBytesOnEveryRunAndAfterARestart) {
  const quality::Frame f = quality::photo(4);
  const std::vector<std::uint8_t> seven = quality::seven_colors();
  for (const DitherMethod method :
       {DitherMethod::kFloydSteinberg, DitherMethod::kOrdered, DitherMethod::kNone}) {
    const Mapped first = map_frame(f, seven, method);
    EXPECT_EQ(map_frame(f, seven, method).indices, first.indices);
    EXPECT_EQ(map_frame(f, seven, method, true).indices, first.indices);
  }
}

TEST(Ditherer, OrderedPatternIsTheBayerMatrix) {
  // Mid grey between black and white: white exactly where the threshold is in the upper half.
  const Mapped m = map_frame(flat(16, 8, 128), kBlackWhite, DitherMethod::kOrdered);
  const int kFirstRow[8] = {0, 32, 8, 40, 2, 34, 10, 42};
  const int kLastRow[8] = {63, 31, 55, 23, 61, 29, 53, 21};
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(m.indices[static_cast<std::size_t>(x)], kFirstRow[x % 8] >= 32 ? 1 : 0) << x;
    EXPECT_EQ(m.indices[static_cast<std::size_t>(7 * 16 + x)], kLastRow[x % 8] >= 32 ? 1 : 0) << x;
  }
  EXPECT_NEAR(m.mean_level, 127.5, 0.01);
}

TEST(Ditherer, OrderedSpreadIsTheTypicalGapBetweenColours) {
  FixedPalette palette;
  struct Case {
    const char* name;
    int spread;
  };
  constexpr Case kCases[] = {{"bw", 255}, {"gray4", 85}, {"gray16", 17}, {"web", 51}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(builtin_palette(c.name, palette));
    EXPECT_EQ(ordered_spread(palette.rgb.data(), palette.count), c.spread);
  }
  const std::uint8_t one[] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(ordered_spread(one, 2), 0);  // one colour, held twice: nothing to spread between
}

TEST(FixedPalette, BuiltInPalettes) {
  FixedPalette p;
  ASSERT_TRUE(builtin_palette("bw", p));
  EXPECT_EQ(p.count, 2);
  EXPECT_EQ(rgb_at(p.rgb.data(), 1), 0xFFFFFFu);
  ASSERT_TRUE(builtin_palette("gray4", p));
  EXPECT_EQ(p.count, 4);
  EXPECT_EQ(rgb_at(p.rgb.data(), 1), 0x555555u);
  EXPECT_EQ(rgb_at(p.rgb.data(), 2), 0xAAAAAAu);
  ASSERT_TRUE(builtin_palette("gray16", p));
  EXPECT_EQ(p.count, 16);
  EXPECT_EQ(rgb_at(p.rgb.data(), 15), 0xFFFFFFu);
  ASSERT_TRUE(builtin_palette("web", p));
  EXPECT_EQ(p.count, 216);
  EXPECT_EQ(rgb_at(p.rgb.data(), 0), 0x000000u);
  EXPECT_EQ(rgb_at(p.rgb.data(), 1), 0x000033u);
  EXPECT_EQ(rgb_at(p.rgb.data(), 6), 0x003300u);
  EXPECT_EQ(rgb_at(p.rgb.data(), 36), 0x330000u);
  EXPECT_EQ(rgb_at(p.rgb.data(), 215), 0xFFFFFFu);
  EXPECT_FALSE(builtin_palette("grey4", p));
}

TEST(FixedPalette, ReadsAGifFilesTable) {
  test::ScratchDir scratch;
  // The global table when there is one (2 entries, from the builder's greys).
  test::write_file("global.gif", test::GifBuilder().screen(1, 1, 0x80).trailer().bytes());
  // Else the first local table, past extensions and images without one.
  test::write_file("local.gif", test::GifBuilder()
                                    .screen(2, 1, 0x00)
                                    .comment("x")
                                    .plain_image(0, 0, 1, 1, 2, {0})
                                    .plain_image(1, 0, 1, 1, 2, {0}, 0x81)
                                    .trailer()
                                    .bytes());
  test::write_file("none.gif", test::GifBuilder().screen(1, 1, 0x00).trailer().bytes());
  test::write_file("text.txt", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'});
  test::write_file("short.gif", {'G', 'I', 'F', '8', '9', 'a', 1});
  test::Bytes cut = test::GifBuilder().screen(1, 1, 0x82).bytes();  // 8 entries announced
  cut.resize(cut.size() - 4);
  test::write_file("cut.gif", cut);

  FixedPalette p;
  EXPECT_EQ(load_palette("global.gif", p), "");
  EXPECT_EQ(p.count, 2);
  EXPECT_EQ(rgb_at(p.rgb.data(), 1), rgb_of(1, 1, 254));
  EXPECT_EQ(load_palette("local.gif", p), "");
  EXPECT_EQ(p.count, 4);
  EXPECT_EQ(rgb_at(p.rgb.data(), 0), rgb_of(100, 100, 155));
  EXPECT_EQ(load_palette("bw", p), "");  // a built-in name before any file
  EXPECT_EQ(p.count, 2);

  struct Case {
    const char* name;
    const char* reason;
  };
  const Case kCases[] = {{"none.gif", "holds no colour table"},
                         {"text.txt", "not a GIF file"},
                         {"short.gif", "ends before its screen descriptor"},
                         {"cut.gif", "ends inside its colour table"},
                         {"missing.gif", nullptr}};  // the system's reason, which differs
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    p = FixedPalette{};
    const std::string reason = load_palette(c.name, p);
    if (c.reason != nullptr) {
      EXPECT_EQ(reason, c.reason);
    } else {
      EXPECT_FALSE(reason.empty());
    }
    EXPECT_EQ(p.count, 0);  // nothing taken from a file that failed
  }
}

}  // namespace
}  // namespace talvinor
