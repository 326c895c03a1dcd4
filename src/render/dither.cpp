#include "render/dither.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "render/color.h"

namespace talvinor {
namespace {

// The 8 x 8 Bayer matrix: each threshold 0..63 once, neighbours as far apart as they can be.
constexpr std::uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// A value outside 0..255 is rare (a pattern's offset past black or white): a branch the processor
// predicts costs less than two conditional moves.
int clamp_channel(int v) {
  if (__builtin_expect(static_cast<unsigned>(v) > 255u, 0)) return v < 0 ? 0 : 255;
  return v;
}

// The cell number of a colour from its sums (16 x the colour + 8, red 64 times over; each sum in
// 0..4095 before red's factor): the same bits PaletteSearch::fine_cell takes from the colour.
constexpr std::uint32_t kRedCellBits = 0x3F000;
constexpr std::uint32_t kGreenCellBits = 0xFC0;
constexpr std::uint32_t kBlueCellShift = 6;

constexpr bool cells_of_sums_agree() {
  for (int sum = 0; sum < 4096; ++sum) {
    const auto s = static_cast<std::uint32_t>(sum);
    const int v = sum >> 4;
    if ((s * 64 & kRedCellBits) != PaletteSearch::fine_cell(v, 0, 0) ||
        (s & kGreenCellBits) != PaletteSearch::fine_cell(0, v, 0) ||
        s >> kBlueCellShift != PaletteSearch::fine_cell(0, 0, v)) {
      return false;
    }
  }
  return true;
}
static_assert(cells_of_sums_agree(), "the walk's cell numbers are PaletteSearch's");

}  // namespace

int ordered_spread(const std::uint8_t* rgb, std::uint16_t count) {
  std::vector<int> gaps;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Rgb color = rgb_at(rgb, i);
    bool repeated = false;  // a colour held twice is counted once
    for (std::uint32_t j = 0; j < i && !repeated; ++j) repeated = rgb_at(rgb, j) == color;
    if (repeated) continue;
    int gap = 256;
    for (std::uint32_t j = 0; j < count; ++j) {
      const Rgb other = rgb_at(rgb, j);
      if (other == color) continue;
      const int d = std::max({std::abs(red_of(other) - red_of(color)),
                              std::abs(green_of(other) - green_of(color)),
                              std::abs(blue_of(other) - blue_of(color))});
      gap = std::min(gap, d);
    }
    if (gap < 256) gaps.push_back(gap);
  }
  if (gaps.empty()) return 0;
  std::sort(gaps.begin(), gaps.end());
  return gaps[gaps.size() / 2];
}

bool Ditherer::start(DitherMethod method, std::uint16_t width, PaletteSearch& search) {
  method_ = method;
  width_ = width;
  search_ = &search;
  spread_ = method == DitherMethod::kOrdered ? ordered_spread(search.rgb(), search.count()) : 0;
  for (std::uint32_t i = 0; i < 256; ++i) {
    const bool held = i < search.count();
    sevens_[0][i] = held ? 7 * 64 * search.rgb()[3 * i] : 0;
    sevens_[1][i] = held ? 7 * search.rgb()[3 * i + 1] : 0;
    sevens_[2][i] = held ? 7 * search.rgb()[3 * i + 2] : 0;
  }
  errors_.reset();
  if (method == DitherMethod::kNone && !search.remember()) return false;
  if (method == DitherMethod::kFloydSteinberg) {
    errors_.reset(new (std::nothrow) std::int16_t[3 * (std::uint32_t{width} + 2)]);
    if (!errors_) return false;
    lines_.reset();
    if (search.every_cell_learnt()) {
      lines_.reset(new (std::nothrow) std::uint16_t[std::uint32_t{width} + 2 * kPrefetchAhead]());
      if (!lines_) return false;
    }
  }
  restart();
  return true;
}

void Ditherer::restart() {
  y_ = 0;
  if (errors_) std::fill(errors_.get(), errors_.get() + 3 * (std::uint32_t{width_} + 2), 0);
}

void Ditherer::row(const std::uint8_t* rgb, std::uint8_t* out) {
  switch (method_) {
    case DitherMethod::kFloydSteinberg:
      diffuse(rgb, out);
      break;
    case DitherMethod::kOrdered:
      ordered(rgb, out);
      break;
    case DitherMethod::kNone: {
      // A pixel of the last pixel's colour takes its answer; any other, the remembered one.
      Rgb last = ~0u;
      std::uint8_t index = 0;
      for (std::uint32_t x = 0; x < width_; ++x) {
        const Rgb color = rgb_at(rgb, x);
        if (color != last) {
          index = search_->nearest_remembered(color);
          last = color;
        }
        out[x] = index;
      }
      break;
    }
  }
  ++y_;
}

void Ditherer::diffuse(const std::uint8_t* rgb, std::uint8_t* out) {
  const bool forward = y_ % 2 == 0;
  gather_row_above(rgb, forward);
  if (search_->every_cell_learnt() && lines_) {
    diffuse_along<true>(out, forward);
  } else {
    diffuse_along<false>(out, forward);
  }
}

// Each column's own value and what the row above sends it, summed for the whole row before the
// row is walked: this part waits on no pixel of the row, so it runs as a loop the compiler turns
// into vector instructions, and the walk along the row (one step after another, each waiting on
// the one before) keeps only what it must.
void Ditherer::gather_row_above(const std::uint8_t* rgb, bool forward) {
  std::int16_t* const e = errors_.get() + 3;  // column x at e[3 * x]; -1 and width_ stay 0
  // The row above ran the other way: column x gets 3/16 of the error of the pixel above and
  // before it in this row's direction, 5/16 of the one above, 1/16 of the one above and after.
  const int before = forward ? -3 : 3;
  // The sums replace the errors in place, so each block of columns reads the errors from a copy:
  // the block's own, the column after it, and the column before it as it was.
  constexpr std::uint32_t kBlock = 256;
  std::int16_t window[3 * (kBlock + 2)];
  std::fill(window, window + 3, std::int16_t{0});
  const std::uint32_t width = width_;
  for (std::uint32_t x0 = 0; x0 < width; x0 += kBlock) {
    const std::uint32_t n = std::min<std::uint32_t>(kBlock, width - x0);
    std::int16_t* const at = e + 3 * x0;
    std::memcpy(window + 3, at, sizeof(std::int16_t) * 3 * (n + 1));
    const std::int16_t* const above = window + 3;
    const std::uint8_t* const px = rgb + 3 * x0;
    for (int k = 0; k < static_cast<int>(3 * n); ++k) {
      at[k] = static_cast<std::int16_t>(16 * px[k] + 8 + 3 * above[k + before] + 5 * above[k] +
                                        above[k - before]);
    }
    for (std::uint32_t c = 0; c < 3; ++c) window[c] = window[3 * n + c];
  }
}

// The walk along one row. Each pixel's colour waits on the pixel before it, through the answer of
// a table and the palette colour of that answer: that chain, run once a pixel, is what the
// frame's time goes to, so it is kept to a sum, a cell number, two table reads and a difference:
// - the next pixel's sum takes 7/16 of the error as 7 x the colour wanted (known early) less
//   7 x the palette colour (read from sevens_, the last step), not as a product of the error;
// - red is held 64 times over, so that its part of the cell number is one mask, as green's is,
//   and blue's one shift;
// - a sum out of 0..4095 (a colour to clamp) takes a branch the processor predicts, outside the
//   chain.
template <bool kEveryCellLearnt>
void Ditherer::diffuse_along(std::uint8_t* out, bool forward) {
  std::int16_t* const e = errors_.get() + 3;
  const int step = forward ? 1 : -1;
  // Held in locals: each index stored through out could otherwise be taken to change them.
  const PaletteSearch::NearCells cells = search_->near_cells();
  const std::uint8_t* const learnt = cells.learnt();
  const std::uint8_t* const palette = search_->rgb();
  const std::int32_t* const seven_r = sevens_[0];
  const std::int32_t* const seven_g = sevens_[1];
  const std::int32_t* const seven_b = sevens_[2];
  // Column x at lines[x]; only a frame with every cell learnt has the lines.
  std::uint16_t* const lines = kEveryCellLearnt ? lines_.get() + kPrefetchAhead : nullptr;
  int wanted_r = 0, wanted_g = 0, wanted_b = 0;  // 7 x the last pixel's colour wanted
  int got_r = 0, got_g = 0, got_b = 0;           // 7 x the palette colour it got
  const std::uint32_t width = width_;
  int x = forward ? 0 : static_cast<int>(width) - 1;
  for (std::uint32_t i = 0; i < width; ++i, x += step) {
    std::int16_t* const at = e + 3 * x;
    // 16 x the colour wanted + 8 (red 64 times that); the carry's last term comes last.
    int sum_r = (at[0] * 64 + wanted_r) - got_r;
    int sum_g = (at[1] + wanted_g) - got_g;
    int sum_b = (at[2] + wanted_b) - got_b;
    if (__builtin_expect(((sum_r >> 6 | sum_g | sum_b) & ~0xFFF) != 0, 0)) {
      sum_r = std::clamp(sum_r, 0, 4095 * 64);
      sum_g = std::clamp(sum_g, 0, 4095);
      sum_b = std::clamp(sum_b, 0, 4095);
    }
    const std::uint32_t cell = (static_cast<std::uint32_t>(sum_r) & kRedCellBits) |
                               ((static_cast<std::uint32_t>(sum_g) & kGreenCellBits) |
                                static_cast<std::uint32_t>(sum_b) >> kBlueCellShift);
    const std::size_t index = kEveryCellLearnt ? learnt[cell] : cells.at(cell);
    if (kEveryCellLearnt) {
      // The pixel kPrefetchAhead columns on wants a colour near the one the pixel above it
      // wanted: its line of answers is asked for the cache now, off the chain (a hint only).
      __builtin_prefetch(learnt + (std::size_t{lines[x + kPrefetchAhead * step]} << 6));
      lines[x] = static_cast<std::uint16_t>(cell >> 6);
    }
    out[x] = static_cast<std::uint8_t>(index);
    got_r = seven_r[index];
    got_g = seven_g[index];
    got_b = seven_b[index];
    const int want_r = sum_r >> 10, want_g = sum_g >> 4, want_b = sum_b >> 4;
    wanted_r = 7 * 64 * want_r;
    wanted_g = 7 * want_g;
    wanted_b = 7 * want_b;
    const std::uint8_t* const colour = palette + 3 * index;
    at[0] = static_cast<std::int16_t>(want_r - colour[0]);
    at[1] = static_cast<std::int16_t>(want_g - colour[1]);
    at[2] = static_cast<std::int16_t>(want_b - colour[2]);
  }
}

void Ditherer::ordered(const std::uint8_t* rgb, std::uint8_t* out) {
  const std::uint8_t* thresholds = kBayer[y_ % 8];
  const PaletteSearch::NearCells cells = search_->near_cells();
  for (std::uint32_t x = 0; x < width_; ++x) {
    // From -63/128 to +63/128 of the spread, the same for the three channels.
    const int offset = (2 * thresholds[x % 8] + 1 - 64) * spread_ / 128;
    out[x] = cells.near(clamp_channel(rgb[3 * x] + offset), clamp_channel(rgb[3 * x + 1] + offset),
                        clamp_channel(rgb[3 * x + 2] + offset));
  }
}

}  // namespace talvinor
