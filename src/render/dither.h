// Turning rows of colours into rows of palette indices: error diffusion, an ordered pattern, or
// each pixel's nearest colour.
#pragma once

#include <cstdint>
#include <memory>

#include "render/palette_search.h"

namespace talvinor {

enum class DitherMethod {
  kFloydSteinberg,  // error diffusion, serpentine: the default wherever colours are reduced
  kOrdered,         // an 8 x 8 Bayer pattern: the same pixel of a still area stays the same
  kNone,            // each pixel its nearest colour
};

// How far apart the palette's colours lie: of every distinct entry's nearest other entry, the
// largest channel difference, the median of those. The ordered pattern spreads a pixel's colour
// by that much.
int ordered_spread(const std::uint8_t* rgb, std::uint16_t count);

// Rows go in from the top, each once; all arithmetic is in integers, so the same rows give the
// same indices on every run and machine. Floyd-Steinberg keeps one row of error terms, the
// rows' width long, and runs left to right on even rows, right to left on odd ones: a pixel's
// error goes 7/16 to the next pixel of its row and 3/16, 5/16 and 1/16 to the pixels below the
// one before it, itself and the one after it; the colour it wants is (16 x its own value + what
// the row above and the pixel before send it, in sixteenths, + 8) / 16, rounded down and clamped
// to 0..255. Both dithering methods take the nearest entry to the middle of the colour's
// 4 x 4 x 4 cell (the error carried on, or the pattern, makes up for a near miss); none takes
// each pixel's nearest.
class Ditherer {
 public:
  // false when the error row could not be allocated. A frame that has every cell learnt
  // (learns_every_cell) learns them before this.
  bool start(DitherMethod method, std::uint16_t width, PaletteSearch& search);
  // Whether a frame of this many pixels gains from having every cell's answer learnt before its
  // first row (PaletteSearch::learn_every_cell): error diffusion on a large frame, whose walk
  // along a row then needs no test of whether a cell is known. Learning them all takes some
  // 40 ms; the test costs about half a nanosecond a pixel, and a frame this large asks many of
  // the cells anyway.
  static bool learns_every_cell(DitherMethod method, std::uint32_t pixels) {
    return method == DitherMethod::kFloydSteinberg && pixels >= kLearnEveryCellPixels;
  }
  // Back to row 0, the error row cleared: the next rows come out as the first did.
  void restart();
  // width pixels of 3 bytes each into width indices.
  void row(const std::uint8_t* rgb, std::uint8_t* out);

 private:
  void diffuse(const std::uint8_t* rgb, std::uint8_t* out);
  void gather_row_above(const std::uint8_t* rgb, bool forward);
  template <bool kEveryCellLearnt>
  void diffuse_along(std::uint8_t* out, bool forward);
  void ordered(const std::uint8_t* rgb, std::uint8_t* out);

  static constexpr std::uint32_t kLearnEveryCellPixels = 1u << 25;

  DitherMethod method_ = DitherMethod::kNone;
  std::uint16_t width_ = 0;
  PaletteSearch* search_ = nullptr;
  int spread_ = 0;
  std::uint32_t y_ = 0;
  // 3 channels by column, with one column more at each end that stays 0. Between rows, each
  // pixel's error: the colour it wanted less the colour it got (-255..255). Within a row, before
  // its pixel is done, a column holds 16 x the pixel's value + 8 + what the row above sends it
  // (-2,287..6,383: an int16 holds it).
  std::unique_ptr<std::int16_t[]> errors_;
  // Once every cell is learnt (PaletteSearch::learn_every_cell, before start): by column, with
  // kPrefetchAhead columns more at each end (0), the line of 64 answers (the cell number / 64)
  // the row before read there. The walk asks for the line kPrefetchAhead columns ahead of it.
  static constexpr int kPrefetchAhead = 32;
  std::unique_ptr<std::uint16_t[]> lines_;
  // 7 x each palette colour by channel, red 64 times over (see diffuse_along); 0 past count.
  std::int32_t sevens_[3][256] = {};
};

}  // namespace talvinor
