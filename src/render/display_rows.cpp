#include "render/display_rows.h"

#include <cstring>
#include <new>

#include "canvas/canvas.h"

namespace talvinor {

DisplayRows::DisplayRows() = default;
DisplayRows::~DisplayRows() = default;

const std::uint8_t* DisplayRows::CanvasSource::source_row(std::uint32_t y) {
  const std::uint8_t* row = canvas_peek_row(static_cast<std::uint16_t>(y));
  if (row == nullptr || table == nullptr) return row;
  std::uint8_t* out = colours.get();
  for (std::uint32_t x = left; x < std::uint32_t{left} + width; ++x) {
    std::memcpy(out + 3 * x, table + 3 * (row[x] & mask), 3);
  }
  return out;
}

bool DisplayRows::start(const DisplayGeometry& geometry, ResampleFilter filter,
                        const std::uint8_t* table, std::uint16_t count) {
  geometry_ = geometry;
  filter_ = filter;
  table_ = table;
  count_ = count;
  last_ = nullptr;
  last_y_ = -1;
  const bool mixes = filter != ResampleFilter::kNearest;
  source_.table = mixes ? table : nullptr;
  // The encoder masks an index past the table into it; a viewer shows that entry's colour.
  std::uint16_t size = 1;
  while (size < count) size = static_cast<std::uint16_t>(size * 2);
  source_.mask = static_cast<std::uint8_t>(size - 1);
  source_.left = geometry.crop.left;
  source_.width = geometry.crop.width;
  if (mixes) {
    source_.colours.reset(new (
        std::nothrow) std::uint8_t[3 * (std::uint32_t{geometry.crop.left} + geometry.crop.width)]);
    indices_.reset(new (std::nothrow) std::uint8_t[geometry.width]);
    slot_colour_.reset(new (std::nothrow) std::uint32_t[kSlots]());
    slot_index_.reset(new (std::nothrow) std::uint8_t[kSlots]);
    if (!source_.colours || !indices_ || !slot_colour_ || !slot_index_) return false;
  }
  return resampler_.start(filter, mixes ? 3 : 1, geometry.crop, geometry.width, geometry.height,
                          source_);
}

void DisplayRows::begin_row(std::uint16_t y) {
  if (y % kRowsPerMessage == 0) print_encoder_progress(y, geometry_.height);
}

std::uint8_t DisplayRows::nearest_index(std::uint32_t rgb) {
  const std::uint32_t slot = (rgb * 0x9E3779B1u) >> 20;  // 12 bits
  if (slot_colour_[slot] == rgb + 1) return slot_index_[slot];
  std::uint32_t best = 0;
  std::uint32_t best_distance = UINT32_MAX;
  for (std::uint32_t i = 0; i < count_; ++i) {
    const int dr = int{table_[3 * i]} - int(rgb >> 16);
    const int dg = int{table_[3 * i + 1]} - int(rgb >> 8 & 0xFF);
    const int db = int{table_[3 * i + 2]} - int(rgb & 0xFF);
    const auto distance = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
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
  if (filter_ != ResampleFilter::kNearest) {
    for (std::uint32_t x = 0; x < geometry_.width; ++x) {
      const std::uint8_t* pixel = row + 3 * x;
      indices_[x] = nearest_index(std::uint32_t{pixel[0]} << 16 | pixel[1] << 8 | pixel[2]);
    }
    row = indices_.get();
  }
  last_ = row;
  last_y_ = y;
  return row;
}

}  // namespace talvinor
