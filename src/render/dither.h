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
// rows' width long, and runs left to right on even rows, right to left on odd ones. Both
// dithering methods take the nearest entry to the middle of the colour's 4 x 4 x 4 cell (the
// error carried on, or the pattern, makes up for a near miss); none takes each pixel's nearest.
class Ditherer {
 public:
  // false when the error row could not be allocated.
  bool start(DitherMethod method, std::uint16_t width, PaletteSearch& search);
  // Back to row 0, the error row cleared: the next rows come out as the first did.
  void restart();
  // width pixels of 3 bytes each into width indices.
  void row(const std::uint8_t* rgb, std::uint8_t* out);

 private:
  void diffuse(const std::uint8_t* rgb, std::uint8_t* out);
  void ordered(const std::uint8_t* rgb, std::uint8_t* out);

  DitherMethod method_ = DitherMethod::kNone;
  std::uint16_t width_ = 0;
  PaletteSearch* search_ = nullptr;
  int spread_ = 0;
  std::uint32_t y_ = 0;
  // Sixteenths of an error, 3 channels by column, with one column more at each end that takes
  // what falls off the edges. Before a pixel is done its column holds what the row above sends
  // it; after, what it sends the row below.
  std::unique_ptr<std::int16_t[]> errors_;
};

}  // namespace talvinor
