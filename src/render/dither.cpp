#include "render/dither.h"

#include <algorithm>
#include <cstdlib>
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

// A value outside 0..255 is rare (an error carried past black or white), so a branch the processor
// predicts keeps the clamp out of the chain from one pixel's error to the next pixel's colour,
// where two conditional moves would sit.
int clamp_channel(int v) {
  if (__builtin_expect(static_cast<unsigned>(v) > 255u, 0)) return v < 0 ? 0 : 255;
  return v;
}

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
  errors_.reset();
  if (method == DitherMethod::kNone && !search.remember()) return false;
  if (method == DitherMethod::kFloydSteinberg) {
    errors_.reset(new (std::nothrow) std::int16_t[3 * (std::uint32_t{width} + 2)]);
    if (!errors_) return false;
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
  const int step = forward ? 1 : -1;
  std::int16_t* const e = errors_.get() + 3;  // column x at e[3 * x]; -1 and width_ are the edges
  const int last = static_cast<int>(width_) - 1;
  // What fell off the edges on the row above is dropped.
  for (int c = 0; c < 3; ++c) {
    e[-3 + c] = 0;
    e[3 * (last + 1) + c] = 0;
  }
  // Held in locals: each index stored through out could otherwise be taken to change them.
  const PaletteSearch::NearCells cells = search_->near_cells();
  const std::uint8_t* const palette = search_->rgb();
  // 7/16 of the last pixel's error goes to the next pixel of this row, 1/16 to the row below one
  // column on (pending). The pixel's own value and what the row above sent it are summed before
  // the error on its left arrives: px + (in + 8 >> 4) is (16 px + in + 8) >> 4, so only the carry
  // waits on the last pixel's colour.
  int carry_r = 0, carry_g = 0, carry_b = 0;
  int pending_r = 0, pending_g = 0, pending_b = 0;
  int x = forward ? 0 : last;
  for (int i = 0; i <= last; ++i, x += step) {
    const std::uint8_t* px = rgb + 3 * x;
    std::int16_t* const here = e + 3 * x;
    std::int16_t* const behind = here - 3 * step;
    const int want_r = clamp_channel((16 * px[0] + here[0] + 8 + carry_r) >> 4);
    const int want_g = clamp_channel((16 * px[1] + here[1] + 8 + carry_g) >> 4);
    const int want_b = clamp_channel((16 * px[2] + here[2] + 8 + carry_b) >> 4);
    const std::uint8_t index = cells.near(want_r, want_g, want_b);
    out[x] = index;
    const std::uint8_t* got = palette + 3 * index;
    const int err_r = want_r - got[0];
    const int err_g = want_g - got[1];
    const int err_b = want_b - got[2];
    behind[0] = static_cast<std::int16_t>(behind[0] + 3 * err_r);
    behind[1] = static_cast<std::int16_t>(behind[1] + 3 * err_g);
    behind[2] = static_cast<std::int16_t>(behind[2] + 3 * err_b);
    here[0] = static_cast<std::int16_t>(5 * err_r + pending_r);
    here[1] = static_cast<std::int16_t>(5 * err_g + pending_g);
    here[2] = static_cast<std::int16_t>(5 * err_b + pending_b);
    pending_r = err_r;
    pending_g = err_g;
    pending_b = err_b;
    carry_r = 7 * err_r;
    carry_g = 7 * err_g;
    carry_b = 7 * err_b;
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
