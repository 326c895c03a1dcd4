// Render mode's own colour choice on a quality frame, measured as the peers are measured.
#pragma once

#include <vector>

#include "quality_cases.h"
#include "render/dither.h"
#include "render/histogram.h"
#include "render/palette_search.h"
#include "render/quantizer.h"

namespace talvinor::quality {

struct Figures {
  double plain = -1;     // RMS error undithered
  double dithered = -1;  // RMS error of the blurred frames, Floyd-Steinberg
  std::vector<std::uint8_t> dithered_indices;
};

// The frame through the palette the case asks for: quantized to its colours, or its fixed one.
inline Frame mapped(const Frame& f, const std::uint8_t* palette, PaletteSearch& search,
                    DitherMethod method, std::vector<std::uint8_t>* indices = nullptr) {
  Ditherer ditherer;
  Frame out{f.width, f.height, {}};
  if (!ditherer.start(method, static_cast<std::uint16_t>(f.width), search)) return out;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(f.width));
  for (int y = 0; y < f.height; ++y) {
    ditherer.row(f.rgb.data() + 3 * y * f.width, row.data());
    for (const std::uint8_t i : row) {
      for (int c = 0; c < 3; ++c) out.rgb.push_back(palette[3 * i + c]);
      if (indices != nullptr) indices->push_back(i);
    }
  }
  return out;
}

inline Figures measure(const Case& c) {
  Figures figures;
  std::uint8_t palette[768] = {};
  std::uint16_t count = 0;
  if (c.colors > 0) {
    Histogram histogram;
    if (!histogram.start()) return figures;
    for (int y = 0; y < c.frame.height; ++y) {
      histogram.add_row(c.frame.rgb.data() + 3 * y * c.frame.width,
                        static_cast<std::uint32_t>(c.frame.width));
    }
    count = quantize(histogram, static_cast<std::uint16_t>(c.colors), palette);
  } else {
    count = static_cast<std::uint16_t>(c.palette.size() / 3);
    for (std::size_t i = 0; i < c.palette.size(); ++i) palette[i] = c.palette[i];
  }
  PaletteSearch search;
  if (count == 0 || !search.start(palette, count)) return figures;
  figures.plain =
      rms(as_doubles(c.frame), as_doubles(mapped(c.frame, palette, search, DitherMethod::kNone)));
  figures.dithered =
      rms(blurred(c.frame), blurred(mapped(c.frame, palette, search, DitherMethod::kFloydSteinberg,
                                           &figures.dithered_indices)));
  return figures;
}

}  // namespace talvinor::quality
