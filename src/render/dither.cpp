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

int clamp_channel(int v) { return std::clamp(v, 0, 255); }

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
    case DitherMethod::kNone:
      for (std::uint32_t x = 0; x < width_; ++x) {
        out[x] = search_->nearest(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
      }
      break;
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
  int carry[3] = {0, 0, 0};    // 7/16 of the last pixel's error, for the next pixel of this row
  int pending[3] = {0, 0, 0};  // 1/16 of it, for the row below, one column on
  for (int i = 0; i <= last; ++i) {
    const int x = forward ? i : last - i;
    const std::uint8_t* px = rgb + 3 * x;
    int want[3];
    for (int c = 0; c < 3; ++c) {
      const int in = e[3 * x + c] + carry[c];
      want[c] = clamp_channel(px[c] + ((in + 8) >> 4));
    }
    const std::uint8_t index = search_->near(want[0], want[1], want[2]);
    out[x] = index;
    const std::uint8_t* got = search_->rgb() + 3 * index;
    for (int c = 0; c < 3; ++c) {
      const int err = want[c] - got[c];
      e[3 * (x - step) + c] = static_cast<std::int16_t>(e[3 * (x - step) + c] + 3 * err);
      e[3 * x + c] = static_cast<std::int16_t>(5 * err + pending[c]);
      pending[c] = err;
      carry[c] = 7 * err;
    }
  }
}

void Ditherer::ordered(const std::uint8_t* rgb, std::uint8_t* out) {
  const std::uint8_t* thresholds = kBayer[y_ % 8];
  for (std::uint32_t x = 0; x < width_; ++x) {
    // From -63/128 to +63/128 of the spread, the same for the three channels.
    const int offset = (2 * thresholds[x % 8] + 1 - 64) * spread_ / 128;
    out[x] =
        search_->near(clamp_channel(rgb[3 * x] + offset), clamp_channel(rgb[3 * x + 1] + offset),
                      clamp_channel(rgb[3 * x + 2] + offset));
  }
}

}  // namespace talvinor
