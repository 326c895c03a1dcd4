#include "render/display_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "canvas/canvas.h"

namespace talvinor {

DisplayRows::DisplayRows() = default;
DisplayRows::~DisplayRows() = default;

const std::uint8_t* DisplayRows::CanvasSource::source_row(std::uint32_t y) {
  const std::uint8_t* row = upstream != nullptr ? upstream->row(static_cast<std::uint16_t>(y))
                                                : canvas_peek_row(static_cast<std::uint16_t>(y));
  repeated = false;
  if (row == nullptr || table == nullptr || rgb_canvas) return row;
  // Rows the images left alone are all the fill, and a row an image crosses differs from the one
  // before only under it: only the stretches of the crop that changed are turned into colours
  // again.
  const std::uint8_t* crop = row + left;
  std::uint8_t* last = last_indices.get();
  if (have_last && std::memcmp(crop, last, width) == 0) {
    repeated = true;
    return colours.get();
  }
  bool any = false;
  for (std::uint32_t x = 0; x < width; x += kStretch) {
    const std::uint32_t end = std::min<std::uint32_t>(width, x + kStretch);
    if (have_last && std::memcmp(crop + x, last + x, end - x) == 0) continue;
    any = true;
    std::memcpy(last + x, crop + x, end - x);
    std::uint8_t* out = colours.get() + 3 * (std::uint32_t{left} + x);
    // 4 bytes at a time, the fourth overwritten by the next pixel; the stretch's last pixel stops
    // at its own 3, since the next stretch may be one that is kept.
    std::uint32_t colour = 0;
    for (std::uint32_t i = x; i + 1 < end; ++i, out += 3) {
      colour = colour_of[crop[i] & mask];
      std::memcpy(out, &colour, 4);
    }
    colour = colour_of[crop[end - 1] & mask];
    std::memcpy(out, &colour, 3);
  }
  repeated = have_last && !any;
  have_last = true;
  return colours.get();
}

bool DisplayRows::start(const DisplayGeometry& geometry, ResampleFilter filter,
                        const std::uint8_t* table, std::uint16_t count, RowSource* upstream,
                        bool as_colours) {
  source_.upstream = upstream;
  geometry_ = geometry;
  filter_ = filter;
  table_ = table;
  count_ = count;
  last_ = nullptr;
  last_y_ = -1;
  const bool mixes = filter != ResampleFilter::kNearest;
  as_colours_ = mixes && as_colours;
  source_.rgb_canvas = as_colours_ && upstream == nullptr && canvas.pixel_bytes == 3;
  source_.table = mixes ? table : nullptr;
  // The encoder masks an index past the table into it; a viewer shows that entry's colour.
  std::uint16_t size = 1;
  while (size < count) size = static_cast<std::uint16_t>(size * 2);
  source_.mask = static_cast<std::uint8_t>(size - 1);
  source_.left = geometry.crop.left;
  source_.width = geometry.crop.width;
  if (mixes && !source_.rgb_canvas) {
    // One byte more than the row's colours: each pixel is stored 4 bytes at a time.
    const std::uint32_t bytes = 3 * (std::uint32_t{geometry.crop.left} + geometry.crop.width) + 1;
    source_.colours.reset(new (std::nothrow) std::uint8_t[bytes]);
    source_.last_indices.reset(new (std::nothrow) std::uint8_t[geometry.crop.width]);
    source_.have_last = false;
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint8_t* entry = table + 3 * (i < count ? i : 0);
      const std::uint8_t colour[4] = {entry[0], entry[1], entry[2], 0};
      std::memcpy(&source_.colour_of[i], colour, 4);
    }
    if (!source_.colours || !source_.last_indices) return false;
  }
  if (mixes && !as_colours_) {
    // Each mix is brought back to the table here: the nearest colour's search and its cache.
    indices_.reset(new (std::nothrow) std::uint8_t[geometry.width]);
    slot_colour_.reset(new (std::nothrow) std::uint32_t[kSlots]());
    slot_index_.reset(new (std::nothrow) std::uint8_t[kSlots]);
    // The table in order of red, for the nearest colour's search.
    for (std::uint32_t i = 0; i < count; ++i) by_red_[i] = static_cast<std::uint8_t>(i);
    std::stable_sort(by_red_, by_red_ + count, [table](std::uint8_t a, std::uint8_t b) {
      return table[3 * a] < table[3 * b];
    });
    if (!indices_ || !slot_colour_ || !slot_index_) return false;
  }
  return resampler_.start(filter, mixes ? 3 : 1, geometry.crop, geometry.width, geometry.height,
                          source_);
}

void DisplayRows::begin_row(std::uint16_t y) {
  if (y % kRowsPerMessage == 0) print_encoder_progress(y, geometry_.height);
}

std::uint8_t DisplayRows::nearest_index(std::uint32_t rgb) {
  const std::uint32_t slot = (rgb * 0x9E3779B1u) >> (32 - kSlotBits);
  if (slot_colour_[slot] == rgb + 1) return slot_index_[slot];
  // Outwards from the colour's red through the table in order of red: an entry whose red alone
  // lies farther than the best found so far ends that direction.
  const int red = int(rgb >> 16);
  const int green = int(rgb >> 8 & 0xFF);
  const int blue = int(rgb & 0xFF);
  std::uint32_t best = 0;
  int best_distance = INT32_MAX;
  auto consider = [&](std::uint32_t at) {
    const std::uint8_t* entry = table_ + 3 * by_red_[at];
    const int dr = entry[0] - red, dg = entry[1] - green, db = entry[2] - blue;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance || (distance == best_distance && by_red_[at] < best)) {
      best_distance = distance;
      best = by_red_[at];
    }
  };
  std::uint32_t up = 0;
  while (up < count_ && table_[3 * by_red_[up]] < red) ++up;
  std::int32_t down = static_cast<std::int32_t>(up) - 1;
  while (up < count_ || down >= 0) {
    if (up < count_) {
      const int dr = table_[3 * by_red_[up]] - red;
      if (dr * dr > best_distance) {
        up = count_;
      } else {
        consider(up++);
      }
    }
    if (down >= 0) {
      const int dr = red - table_[3 * by_red_[down]];
      if (dr * dr > best_distance) {
        down = -1;
      } else {
        consider(static_cast<std::uint32_t>(down--));
      }
    }
  }
  slot_colour_[slot] = rgb + 1;
  slot_index_[slot] = static_cast<std::uint8_t>(best);
  return static_cast<std::uint8_t>(best);
}

const std::uint8_t* DisplayRows::row(std::uint16_t y) {
  if (y == last_y_) return last_;
  if (y < resampler_.next_y()) resampler_.restart();
  const std::uint8_t* row = nullptr;
  while (resampler_.next_y() <= y) {
    row = resampler_.next_row();
    if (row == nullptr) return nullptr;
  }
  if (filter_ != ResampleFilter::kNearest && !as_colours_) {
    // Neighbours often share a colour, enlarged above all: the last one found is tried first.
    std::uint32_t previous = UINT32_MAX;
    std::uint8_t index = 0;
    for (std::uint32_t x = 0; x < geometry_.width; ++x) {
      const std::uint8_t* pixel = row + 3 * x;
      const std::uint32_t colour =
          std::uint32_t{pixel[0]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[2];
      if (colour != previous) index = nearest_index(colour);
      previous = colour;
      indices_[x] = index;
    }
    row = indices_.get();
  }
  last_ = row;
  last_y_ = y;
  return row;
}

}  // namespace talvinor
