// The streaming resampler on its own: nearest against a brute-force search for the source pixel
// under each output pixel's centre, Lanczos-3 and box against ImageMagick's results recorded once,
// the source read once from the top, and the work space at the sizes of a display.
#include "render/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace talvinor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture in memory that checks how the resampler reads it: from the top down, each row once.
class PictureRows : public SourceRows {
 public:
  PictureRows(std::uint32_t width, std::uint32_t height, std::uint32_t pixel_bytes, Bytes pixels)
      : width_(width), height_(height), pixel_bytes_(pixel_bytes), pixels_(std::move(pixels)) {}

  const std::uint8_t* source_row(std::uint32_t y) override {
    EXPECT_LT(y, height_);
    if (next_ > y) out_of_order_ = true;
    next_ = y + 1;
    ++reads_;
    if (y >= height_ || y == fail_at_) return nullptr;
    return pixels_.data() + (std::size_t{y} * width_ + origin_) * pixel_bytes_;
  }
  std::uint32_t first_column() const override { return origin_; }
  void rewind() { next_ = 0; }
  std::uint32_t origin_ = 0;  // the screen column the rows given begin at

  bool out_of_order_ = false;
  std::uint32_t reads_ = 0;
  std::uint32_t fail_at_ = 0xFFFFFFFF;

 private:
  std::uint32_t width_, height_, pixel_bytes_;
  Bytes pixels_;
  std::uint32_t next_ = 0;
};

// Every byte a different function of its place, so a pixel taken from the wrong place shows.
Bytes pattern(std::uint32_t width, std::uint32_t height, std::uint32_t pixel_bytes) {
  Bytes pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t values[3] = {(x * 37 + y * 11) % 256, (x * x * 5 + y * 23) % 256,
                                       ((x ^ y) * 29) % 256};
      for (std::uint32_t c = 0; c < pixel_bytes; ++c) {
        pixels.push_back(static_cast<std::uint8_t>(values[c % 3] + c / 3));
      }
    }
  }
  return pixels;
}

Bytes resample_all(ResampleFilter filter, std::uint32_t pixel_bytes, PictureRows& source,
                   const ScreenRect& crop, std::uint16_t width, std::uint16_t height) {
  Resampler resampler;
  EXPECT_TRUE(resampler.start(filter, pixel_bytes, crop, width, height, source));
  Bytes out;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = resampler.next_row();
    EXPECT_NE(row, nullptr);
    if (row == nullptr) break;
    out.insert(out.end(), row, row + std::size_t{width} * pixel_bytes);
  }
  EXPECT_EQ(resampler.next_row(), nullptr);  // every row given
  return out;
}

// The source pixel under the centre of output pixel `at`, found by trying every one: pixel i
// covers [i, i + 1) of the source, and the centre lies at (at + 1/2) * in / out; in units of
// 1 / (2 out) everything is an integer, and a centre on a boundary belongs to the later pixel.
std::uint32_t pixel_under_centre(std::uint32_t at, std::uint32_t out, std::uint32_t in) {
  const std::uint64_t centre = (2 * std::uint64_t{at} + 1) * in;
  for (std::uint32_t i = 0; i < in; ++i) {
    if (2 * std::uint64_t{i} * out <= centre && centre < 2 * std::uint64_t{i + 1} * out) return i;
  }
  ADD_FAILURE() << "no pixel under the centre";
  return 0;
}

struct SizeCase {
  const char* what;
  std::uint16_t screen_width, screen_height;
  ScreenRect crop;
  std::uint16_t width, height;
};
constexpr SizeCase kSizes[] = {
    {"1x1 to 1x1", 1, 1, {0, 0, 1, 1}, 1, 1},
    {"to 1x1", 7, 5, {0, 0, 7, 5}, 1, 1},
    {"1x1 enlarged", 1, 1, {0, 0, 1, 1}, 9, 4},
    {"enlarged by 3 and 7/3", 5, 3, {0, 0, 5, 3}, 15, 7},
    {"shrunk by 2 x 3 and 5", 30, 35, {0, 0, 30, 35}, 5, 7},
    {"shrunk by 7 and 11/3", 77, 33, {0, 0, 77, 33}, 11, 9},
    {"wide kept wide", 40, 10, {0, 0, 40, 10}, 16, 4},
    {"tall kept tall", 10, 40, {0, 0, 10, 40}, 4, 16},
    {"crop at the left edge", 20, 12, {0, 3, 5, 6}, 9, 11},
    {"crop at the right edge", 20, 12, {15, 3, 5, 6}, 3, 2},
    {"crop at the top edge", 20, 12, {4, 0, 9, 5}, 9, 5},
    {"crop at the bottom edge", 20, 12, {4, 7, 9, 5}, 17, 3},
    {"one pixel cropped", 20, 12, {19, 11, 1, 1}, 3, 3},
};

TEST(Resampler, NearestTakesThePixelUnderEachCentre) {
  for (const std::uint32_t pixel_bytes : {1u, 3u}) {
    for (const SizeCase& c : kSizes) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << pixel_bytes << " bytes a pixel");
      const Bytes pixels = pattern(c.screen_width, c.screen_height, pixel_bytes);
      PictureRows source(c.screen_width, c.screen_height, pixel_bytes, pixels);
      const Bytes out =
          resample_all(ResampleFilter::kNearest, pixel_bytes, source, c.crop, c.width, c.height);
      ASSERT_EQ(out.size(), std::size_t{c.width} * c.height * pixel_bytes);
      for (std::uint32_t y = 0; y < c.height; ++y) {
        const std::uint32_t sy = c.crop.top + pixel_under_centre(y, c.height, c.crop.height);
        EXPECT_EQ(nearest_source(y, c.height, c.crop.height) + c.crop.top, sy);
        for (std::uint32_t x = 0; x < c.width; ++x) {
          const std::uint32_t sx = c.crop.left + pixel_under_centre(x, c.width, c.crop.width);
          for (std::uint32_t b = 0; b < pixel_bytes; ++b) {
            ASSERT_EQ(out[(std::size_t{y} * c.width + x) * pixel_bytes + b],
                      pixels[(std::size_t{sy} * c.screen_width + sx) * pixel_bytes + b])
                << "at " << x << "," << y;
          }
        }
      }
      EXPECT_FALSE(source.out_of_order_);
      EXPECT_LE(source.reads_, c.crop.height);
    }
  }
}

// A picture of one colour stays that colour through every filter and size: the weights of every
// output pixel sum to 1, also where the picture's edges cut the window off.
TEST(Resampler, OneColourStaysThatColour) {
  for (const ResampleFilter filter : {ResampleFilter::kLanczos, ResampleFilter::kBox}) {
    for (const SizeCase& c : kSizes) {
      SCOPED_TRACE(testing::Message() << c.what << (filter == ResampleFilter::kBox ? ", box" : ""));
      Bytes pixels(std::size_t{c.screen_width} * c.screen_height * 3);
      for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = "\x01\x80\xFF"[i % 3];
      PictureRows source(c.screen_width, c.screen_height, 3, pixels);
      const Bytes out = resample_all(filter, 3, source, c.crop, c.width, c.height);
      ASSERT_EQ(out.size(), std::size_t{c.width} * c.height * 3);
      for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], pixels[i % 3]) << i;
      EXPECT_FALSE(source.out_of_order_);
      EXPECT_EQ(source.reads_, c.crop.height);  // each row once, none twice
    }
  }
}

// ImageMagick 6.9.11 Q16 on pattern(w, h, 3), recorded once with
//   convert -depth 8 -size WxH rgb:- -filter F -resize OWxOH! -depth 8 rgb:-
// ImageMagick holds the pass between the two axes in 16-bit levels clipped to the range, where
// ours keeps floats, so a pixel may come out a level or two apart (where ImageMagick clipped an
// overshoot of the first pass); the figure is the largest difference allowed.
struct PeerCase {
  const char* what;
  ResampleFilter filter;
  std::uint16_t width, height, out_width, out_height;
  int largest_difference;
  Bytes expected;
};
const PeerCase kPeers[] = {
    {"Lanczos enlarging 5x4 to 11x9",
     ResampleFilter::kLanczos,
     5,
     4,
     11,
     9,
     2,
     {0,   0,   0,   3,   0,   4,   18,  0,   22,  39,  3,   39,  58,  9,   45,  72,  17,  50,  87,
      25,  65,  105, 39,  86,  127, 58,  102, 143, 73,  111, 150, 81,  114, 0,   1,   1,   4,   2,
      3,   20,  4,   10,  42,  7,   25,  60,  14,  47,  74,  21,  64,  89,  29,  73,  107, 43,  81,
      129, 62,  98,  145, 78,  114, 152, 85,  122, 1,   11,  19,  9,   11,  9,   25,  13,  0,   46,
      17,  6,   64,  23,  50,  79,  31,  84,  94,  39,  82,  112, 52,  71,  133, 72,  91,  149, 87,
      122, 157, 95,  139, 8,   24,  38,  15,  24,  23,  31,  26,  3,   52,  30,  6,   71,  36,  51,
      85,  44,  84,  100, 52,  71,  118, 65,  53,  140, 85,  86,  156, 100, 133, 163, 108, 160, 12,
      34,  43,  20,  34,  43,  36,  36,  43,  57,  40,  43,  75,  46,  46,  90,  54,  43,  105, 62,
      28,  123, 75,  35,  144, 95,  88,  160, 110, 144, 168, 118, 175, 17,  44,  48,  24,  44,  63,
      40,  46,  83,  62,  50,  80,  80,  56,  42,  95,  64,  2,   109, 72,  0,   128, 85,  17,  149,
      105, 91,  165, 120, 154, 172, 128, 190, 23,  57,  67,  31,  57,  77,  47,  59,  89,  68,  63,
      80,  86,  69,  42,  101, 77,  2,   116, 85,  0,   134, 98,  0,   155, 118, 86,  171, 133, 166,
      179, 141, 212, 28,  66,  85,  35,  67,  83,  51,  69,  76,  73,  72,  61,  91,  79,  45,  106,
      87,  22,  120, 94,  0,   138, 108, 0,   160, 127, 78,  176, 143, 173, 183, 150, 229, 30,  71,
      94,  37,  71,  85,  53,  73,  66,  75,  77,  47,  93,  83,  47,  108, 91,  36,  122, 99,  0,
      140, 112, 0,   162, 132, 76,  178, 147, 177, 185, 155, 236}},
    {"Lanczos shrinking 12x10 to 5x3",
     ResampleFilter::kLanczos,
     12,
     10,
     5,
     3,
     1,
     {37,  28,  26,  132, 77,  79,  192, 165, 179, 53,  119, 110, 135, 120, 75,
      71,  103, 142, 179, 165, 116, 144, 133, 55,  72,  116, 92,  177, 143, 143,
      112, 195, 141, 200, 174, 86,  70,  82,  90,  113, 147, 89,  213, 124, 84}},
    {"Lanczos 9x7 shrunk down only",
     ResampleFilter::kLanczos,
     9,
     7,
     9,
     3,
     1,
     {7,   14,  18,  44,  19,  23,  81,  34,  47,  118, 59,  52,  155, 94,  150, 192, 136,
      155, 246, 212, 179, 10,  104, 184, 47,  78,  95,  33,  69,  87,  70,  74,  85,  107,
      89,  69,  144, 114, 67,  181, 149, 135, 218, 208, 133, 180, 174, 117, 36,  43,  116,
      73,  133, 48,  58,  123, 155, 95,  128, 159, 132, 143, 175, 169, 168, 179, 206, 203,
      23,  243, 147, 27,  7,   29,  43,  61,  115, 47,  98,  187, 134}},
    // By whole factors ImageMagick's box is the plain mean too, so the two agree to rounding.
    {"box shrinking 12x10 by 3 and 2",
     ResampleFilter::kBox,
     12,
     10,
     4,
     5,
     1,
     {42,  19,  33,  153, 94,  111, 93,  131, 165, 119, 130, 71,  64,  65,  53,
      175, 140, 130, 115, 135, 103, 141, 134, 95,  86,  111, 149, 197, 186, 72,
      52,  95,  83,  163, 137, 145, 108, 157, 169, 176, 147, 91,  74,  141, 64,
      185, 140, 125, 130, 203, 95,  156, 108, 87,  96,  145, 114, 207, 101, 53}},
};

TEST(Resampler, FiltersMatchImageMagick) {
  for (const PeerCase& c : kPeers) {
    SCOPED_TRACE(c.what);
    PictureRows source(c.width, c.height, 3, pattern(c.width, c.height, 3));
    const Bytes out =
        resample_all(c.filter, 3, source, {0, 0, c.width, c.height}, c.out_width, c.out_height);
    ASSERT_EQ(out.size(), c.expected.size());
    int largest = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      largest = std::max(largest, std::abs(int{out[i]} - int{c.expected[i]}));
    }
    EXPECT_LE(largest, c.largest_difference);
  }
}

// A sparse picture: one colour but for a few rectangles, so that most rows repeat the one before
// and the others differ from it only under a rectangle. Every output pixel must be what the
// weights give when worked out from the whole picture, whichever columns changed.
// Every output pixel against the weights worked out from the whole picture, to a level.
void expect_whole_sums(ResampleFilter filter, const Bytes& pixels, std::uint16_t width,
                       std::uint16_t height, std::uint16_t out_width, std::uint16_t out_height,
                       const Bytes& out) {
  ASSERT_EQ(out.size(), std::size_t{out_width} * out_height * 3);
  AxisWeights across, down;
  ASSERT_TRUE(make_axis_weights(filter, width, out_width, across));
  ASSERT_TRUE(make_axis_weights(filter, height, out_height, down));
  for (std::uint32_t oy = 0; oy < out_height; ++oy) {
    const AxisTaps& rows = down.taps[oy];
    for (std::uint32_t ox = 0; ox < out_width; ++ox) {
      const AxisTaps& columns = across.taps[ox];
      for (std::uint32_t b = 0; b < 3; ++b) {
        double sum = 0.0;
        for (std::uint32_t i = 0; i < rows.count; ++i) {
          double line = 0.0;
          for (std::uint32_t j = 0; j < columns.count; ++j) {
            const std::size_t at =
                (std::size_t{rows.first + i} * width + columns.first + j) * 3 + b;
            line += across.weights[columns.offset + j] * pixels[at];
          }
          sum += down.weights[rows.offset + i] * line;
        }
        const double expected = std::min(255.0, std::max(0.0, sum));
        const std::size_t at = (std::size_t{oy} * out_width + ox) * 3 + b;
        ASSERT_NEAR(out[at], expected, 1.0) << "at " << ox << "," << oy;
      }
    }
  }
}

TEST(Resampler, RowsThatChangeInPlacesMatchTheWholeSum) {
  struct Case {
    std::uint16_t width, height, out_width, out_height;
  };
  constexpr Case kCases[] = {{300, 40, 23, 7}, {300, 5, 37, 20}, {200, 30, 200, 11}};
  for (const ResampleFilter filter : {ResampleFilter::kLanczos, ResampleFilter::kBox}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message()
                   << c.width << "x" << c.height << " to " << c.out_width << "x" << c.out_height);
      Bytes pixels(std::size_t{c.width} * c.height * 3, 40);
      const Bytes noise = pattern(c.width, c.height, 3);
      const std::uint32_t rects[][4] = {
          {5, 1, 30, 2}, {150, 2, 70, 1}, {240, 3, 60, 30}, {0, 12, 1, 9}};
      for (const auto& r : rects) {
        for (std::uint32_t y = r[1]; y < std::min<std::uint32_t>(c.height, r[1] + r[3]); ++y) {
          for (std::uint32_t x = r[0]; x < std::min<std::uint32_t>(c.width, r[0] + r[2]); ++x) {
            for (std::uint32_t b = 0; b < 3; ++b) {
              const std::size_t at = (std::size_t{y} * c.width + x) * 3 + b;
              pixels[at] = noise[at];
            }
          }
        }
      }
      PictureRows source(c.width, c.height, 3, pixels);
      const Bytes out =
          resample_all(filter, 3, source, {0, 0, c.width, c.height}, c.out_width, c.out_height);
      expect_whole_sums(filter, pixels, c.width, c.height, c.out_width, c.out_height, out);
    }
  }
}

// Outputs too wide for a table of each pixel's weights across, and too tall for one down, have
// them worked out as the rows are made (Lanczos's across from a table by phase), screens too
// wide for one take Lanczos's whole-number weights from a table by phase, and a tall screen
// brought to a few rows works out the open rows' weights down as each source row passes: the
// pixels must still be the whole sums', at the edges too.
TEST(Resampler, TheWidestAndTallestOutputsMatchTheWholeSum) {
  struct Case {
    std::uint16_t width, height, out_width, out_height;
    bool small;  // the work space stays small (an output as wide as the screen keeps wide rows)
  };
  constexpr Case kCases[] = {{7, 3, 30011, 2, true},     {3, 5, 2, 40000, true},
                             {64, 2, 65535, 1, true},    {30000, 2, 1000, 1, true},
                             {25000, 3, 9001, 2, false}, {20000, 2, 20000, 3, false},
                             {5, 30000, 3, 5, true}};
  for (const ResampleFilter filter : {ResampleFilter::kLanczos, ResampleFilter::kBox}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message()
                   << c.width << "x" << c.height << " to " << c.out_width << "x" << c.out_height);
      const Bytes pixels = pattern(c.width, c.height, 3);
      PictureRows source(c.width, c.height, 3, pixels);
      Resampler resampler;
      ASSERT_TRUE(
          resampler.start(filter, 3, {0, 0, c.width, c.height}, c.out_width, c.out_height, source));
      if (c.small) {
        EXPECT_LT(resampler.work_bytes(), 512u << 10);
      }
      const Bytes out =
          resample_all(filter, 3, source, {0, 0, c.width, c.height}, c.out_width, c.out_height);
      expect_whole_sums(filter, pixels, c.width, c.height, c.out_width, c.out_height, out);
    }
  }
}

// Outputs too wide for their rows down the picture are made in strips of columns: each strip's
// pixels must be the whole width's to the byte, whichever path across (a table of each pixel's
// weights, a table by phase, enlarging or shrinking) and wherever a strip begins, its source
// giving rows from the first column the strip reads.
TEST(Resampler, StripsGiveTheWholeWidthsPixels) {
  struct Case {
    std::uint16_t width, height, out_width, out_height, strip;
  };
  constexpr Case kCases[] = {{300, 40, 223, 7, 64},     {300, 5, 37, 20, 5},
                             {200, 30, 200, 11, 77},    {7, 3, 30011, 2, 4096},
                             {25000, 3, 9001, 2, 1000}, {90, 9, 700, 4, 333}};
  for (const ResampleFilter filter : {ResampleFilter::kLanczos, ResampleFilter::kBox}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.out_width << "x"
                                      << c.out_height << " in strips of " << c.strip);
      const ScreenRect crop{3, 1, static_cast<std::uint16_t>(c.width - 5),
                            static_cast<std::uint16_t>(c.height - 1)};
      const Bytes pixels = pattern(c.width, c.height, 3);
      PictureRows whole_source(c.width, c.height, 3, pixels);
      const Bytes whole = resample_all(filter, 3, whole_source, crop, c.out_width, c.out_height);
      Bytes strips(whole.size());
      for (std::uint32_t first = 0; first < c.out_width; first += c.strip) {
        const std::uint32_t end = std::min<std::uint32_t>(c.out_width, first + c.strip);
        PictureRows source(c.width, c.height, 3, pixels);
        Resampler resampler;
        ASSERT_TRUE(
            resampler.start(filter, 3, crop, c.out_width, c.out_height, source, first, end));
        EXPECT_EQ(resampler.source_first() % SourceRows::kStretchColumns, 0u);
        source.origin_ = crop.left + resampler.source_first();
        for (std::uint32_t y = 0; y < c.out_height; ++y) {
          const std::uint8_t* row = resampler.next_row();
          ASSERT_NE(row, nullptr);
          std::copy(row, row + (end - first) * 3,
                    strips.begin() + (std::size_t{y} * c.out_width + first) * 3);
        }
        EXPECT_FALSE(source.out_of_order_);
      }
      EXPECT_EQ(strips, whole);
    }
  }
}

// Box is the mean of the area each output pixel covers, exactly, also where it straddles source
// pixels: 4 pixels into 3 gives each output pixel 4/3 of a source pixel.
TEST(Resampler, BoxIsTheMeanOfTheAreaCovered) {
  PictureRows source(4, 1, 1, {0, 96, 180, 255});
  const Bytes shrunk = resample_all(ResampleFilter::kBox, 1, source, {0, 0, 4, 1}, 3, 1);
  // (0 + 96 / 3) * 3 / 4, (96 * 2/3 + 180 * 2/3) * 3 / 4, (180 / 3 + 255) * 3 / 4.
  EXPECT_EQ(shrunk, (Bytes{24, 138, 236}));
  PictureRows two(2, 1, 1, {0, 200});
  const Bytes enlarged = resample_all(ResampleFilter::kBox, 1, two, {0, 0, 2, 1}, 3, 1);
  EXPECT_EQ(enlarged, (Bytes{0, 100, 200}));  // the middle pixel half over each
}

// A source that stops part way stops the output there, and a restart reads it from the top again
// and gives the same rows as the first time.
TEST(Resampler, StopsWithItsSourceAndRestartsFromTheTop) {
  for (const ResampleFilter filter :
       {ResampleFilter::kLanczos, ResampleFilter::kBox, ResampleFilter::kNearest}) {
    for (const std::uint16_t height : {std::uint16_t{4}, std::uint16_t{40}}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(filter) << " to " << height);
      PictureRows source(9, 20, 3, pattern(9, 20, 3));
      Resampler resampler;
      ASSERT_TRUE(resampler.start(filter, 3, {0, 0, 9, 20}, 6, height, source));
      Bytes first;
      for (int y = 0; y < height / 2; ++y) {
        const std::uint8_t* row = resampler.next_row();
        ASSERT_NE(row, nullptr);
        first.insert(first.end(), row, row + 18);
      }
      resampler.restart();
      source.rewind();
      Bytes again;
      for (int y = 0; y < height / 2; ++y) {
        const std::uint8_t* row = resampler.next_row();
        ASSERT_NE(row, nullptr);
        again.insert(again.end(), row, row + 18);
      }
      EXPECT_EQ(again, first);
      EXPECT_FALSE(source.out_of_order_);
      resampler.restart();
      source.rewind();
      source.fail_at_ = 12;  // a row that every filter reads, nearest too
      const std::uint8_t* row = nullptr;
      while ((row = resampler.next_row()) != nullptr) {
      }
      EXPECT_LT(resampler.next_y(), height);
    }
  }
}

// The work space of a display's sizes: a huge screen fitted into a small display keeps the open
// output rows, a small screen blown up keeps the few source rows of a window. Neither grows with
// the other side's size.
TEST(Resampler, WorkSpaceStaysSmallAtADisplaysSizes) {
  struct Case {
    std::uint16_t width, height, out_width, out_height;
  };
  constexpr Case kCases[] = {{16000, 12000, 240, 240}, {64, 64, 8000, 8000}, {65535, 65535, 1, 1}};
  for (const ResampleFilter filter : {ResampleFilter::kLanczos, ResampleFilter::kBox}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.out_width);
      PictureRows source(c.width, 1, 3, Bytes(std::size_t{c.width} * 3));
      Resampler resampler;
      ASSERT_TRUE(
          resampler.start(filter, 3, {0, 0, c.width, c.height}, c.out_width, c.out_height, source));
      EXPECT_LT(resampler.work_bytes(), 2u << 20);
    }
  }
}

}  // namespace
}  // namespace talvinor
