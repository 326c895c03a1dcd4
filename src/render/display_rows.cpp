#include "render/display_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "canvas/canvas.h"
#include "common/console.h"

namespace talvinor {

DisplayRows::DisplayRows() = default;

const std::uint8_t* DisplayRows::CanvasSource::source_row(std::uint32_t y) {
  const auto at = static_cast<std::uint16_t>(y);
  // A row the canvas knows to hold the fill alone, after another such row, is that row again:
  // it is neither loaded (the canvas would fill its cache with the fill) nor compared.
  const bool fill =
      upstream == nullptr && table != nullptr && !rgb_canvas && canvas_row_is_fill(at);
  if (fill && last_fill && have_last) {
    repeated = true;
    return colours.get();
  }
  last_fill = fill;
  const std::uint8_t* row = upstream != nullptr ? upstream->row(at) : canvas_peek_row(at);
  repeated = false;
  if (row == nullptr || table == nullptr || rgb_canvas) {
    last_fill = false;
    return row;
  }
  // Rows the images left alone are all the fill, and a row an image crosses differs from the one
  // before only under it: only the stretches of the crop that changed are turned into colours
  // again.
  // The canvas gives its area's rows from the area's left (a strip's, or the screen's); upstream,
  // whole rows.
  const std::uint32_t base = upstream != nullptr ? 0 : canvas.area_left;
  const std::uint8_t* crop = row + (left - base);
  std::uint8_t* last = last_indices.get();
  if (have_last && std::memcmp(crop, last, width) == 0) {
    repeated = true;
    return colours.get();
  }
  bool any = false;
  for (std::uint32_t x = 0, stretch = 0; x < width; x += kStretchColumns, ++stretch) {
    const std::uint32_t end = std::min<std::uint32_t>(width, x + kStretchColumns);
    changed[stretch] = 0;
    if (have_last && std::memcmp(crop + x, last + x, end - x) == 0) continue;
    changed[stretch] = 1;
    any = true;
    std::memcpy(last + x, crop + x, end - x);
    std::uint8_t* out = colours.get() + 3 * x;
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

DisplayRows::~DisplayRows() {
  if (spool_ != platform::kNoFile) platform::scratch_file_close(spool_);
}

// Readies the source for screen columns left to left + width - 1 of each row: the crop's, or a
// strip's (the canvas's area then being the strip).
bool DisplayRows::read_columns(std::uint16_t left, std::uint16_t width) {
  source_.left = left;
  source_.width = width;
  source_.have_last = false;
  source_.last_fill = false;
  source_.repeated = false;
  const bool colours = source_.table != nullptr && !source_.rgb_canvas;
  source_.origin = colours ? left : source_.upstream != nullptr ? 0 : canvas.area_left;
  if (!colours) return true;
  // One byte more than the row's colours: each pixel is stored 4 bytes at a time.
  source_.colours.reset(new (std::nothrow) std::uint8_t[3 * std::uint32_t{width} + 1]);
  source_.last_indices.reset(new (std::nothrow) std::uint8_t[width]);
  const std::uint32_t stretches =
      (std::uint32_t{width} + SourceRows::kStretchColumns - 1) / SourceRows::kStretchColumns;
  source_.changed.reset(new (std::nothrow) std::uint8_t[stretches]);
  return source_.colours && source_.last_indices && source_.changed;
}

bool DisplayRows::start(const DisplayGeometry& geometry, ResampleFilter filter,
                        const std::uint8_t* table, std::uint16_t count, RowSource* upstream) {
  source_.upstream = upstream;
  geometry_ = geometry;
  filter_ = filter;
  last_ = nullptr;
  last_y_ = -1;
  const bool mixes = filter != ResampleFilter::kNearest;
  source_.rgb_canvas = mixes && upstream == nullptr && canvas.pixel_bytes == 3;
  source_.table = mixes ? table : nullptr;
  // The encoder masks an index past the table into it; a viewer shows that entry's colour.
  std::uint16_t size = 1;
  while (size < count) size = static_cast<std::uint16_t>(size * 2);
  source_.mask = static_cast<std::uint8_t>(size - 1);
  if (mixes && !source_.rgb_canvas) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint8_t* entry = table + 3 * (i < count ? i : 0);
      const std::uint8_t colour[4] = {entry[0], entry[1], entry[2], 0};
      std::memcpy(&source_.colour_of[i], colour, 4);
    }
  }
  const std::uint32_t pixel_bytes = mixes ? 3 : 1;
  row_bytes_ = std::uint32_t{geometry.width} * pixel_bytes;
  kept_rows_ = 0;
  kept_.reset();
  strips_tried_ = false;
  spooled_ = false;
  spool_failed_ = false;
  strip_columns_ = 0;
  const std::uint64_t work =
      Resampler::work_estimate(filter, pixel_bytes, geometry.crop, geometry.width, geometry.height);
  if (mixes && upstream == nullptr && work > kStripBytes) {
    // Strips as wide as the budget allows, in whole stretches.
    const std::uint64_t columns = std::uint64_t{geometry.width} * kStripBytes / work;
    strip_columns_ = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        SourceRows::kStretchColumns,
        columns / SourceRows::kStretchColumns * SourceRows::kStretchColumns));
    spool_row_.reset(new (std::nothrow) std::uint8_t[row_bytes_]);
    return spool_row_ != nullptr;
  }
  if (std::uint64_t{row_bytes_} * geometry.height <= kKeptBytes) {
    kept_.reset(new (std::nothrow) std::uint8_t[std::size_t{row_bytes_} * geometry.height]);
  }
  if (!read_columns(geometry.crop.left, geometry.crop.width)) return false;
  return resampler_.start(filter, pixel_bytes, geometry.crop, geometry.width, geometry.height,
                          source_);
}

// Makes the output strip by strip into the spool file, each strip's columns of the canvas read
// once from the top (the canvas's area the strip's, then the screen again). Whether every row
// was made and written.
bool DisplayRows::make_strips() {
  if (spool_ == platform::kNoFile) spool_ = platform::scratch_file_create(canvas.folder);
  if (spool_ == platform::kNoFile) {
    canvas.failure = platform::last_error_text();
    console_say("\a***  Cannot Open the temporary file! ***\n");
    spool_failed_ = true;
    return false;
  }
  const DisplayGeometry& g = geometry_;
  bool made = true;
  for (std::uint32_t first = 0; first < g.width && made; first += strip_columns_) {
    const std::uint32_t end = std::min<std::uint32_t>(g.width, first + strip_columns_);
    made = resampler_.start(filter_, 3, g.crop, g.width, g.height, source_, first, end);
    if (!made) break;
    const auto left = static_cast<std::uint16_t>(g.crop.left + resampler_.source_first());
    const auto width =
        static_cast<std::uint16_t>(resampler_.source_end() - resampler_.source_first());
    canvas_flush();
    canvas_set_area(left, 0, width, canvas.screen_height, true);
    made = read_columns(left, width);
    for (std::uint32_t y = 0; y < g.height && made; ++y) {
      const std::uint8_t* row = resampler_.next_row();
      if (row == nullptr) {
        made = false;  // the canvas's rows stopped coming: it says why
      } else if (!platform::scratch_file_write_at(spool_, row, std::size_t{end - first} * 3,
                                                  (std::uint64_t{y} * g.width + first) * 3)) {
        canvas.failure = platform::last_error_text();
        console_say("\a***  Cannot write the temporary file (disk full?) ***\n");
        spool_failed_ = true;
        made = false;
      }
    }
  }
  // The file holds the rows now: the strips' work space goes before the colours' tables come.
  resampler_.release();
  source_.colours.reset();
  source_.last_indices.reset();
  source_.changed.reset();
  canvas_flush();
  canvas_set_area(0, 0, canvas.screen_width, canvas.screen_height, true);
  return made;
}

void DisplayRows::begin_row(std::uint16_t y) {
  if (y % kRowsPerMessage == 0) print_encoder_progress(y, geometry_.height);
}

const std::uint8_t* DisplayRows::row(std::uint16_t y) {
  if (y == last_y_) return last_;
  if (strip_columns_ != 0) {
    // The strips are made once, at the first row asked for; a failure is not tried again.
    if (!strips_tried_) {
      strips_tried_ = true;
      spooled_ = make_strips();
    }
    if (!spooled_) return nullptr;
    if (!platform::scratch_file_read_at(spool_, spool_row_.get(), row_bytes_,
                                        std::uint64_t{y} * row_bytes_)) {
      return nullptr;
    }
    last_ = spool_row_.get();
    last_y_ = y;
    return last_;
  }
  if (y < kept_rows_) return kept_.get() + std::size_t{row_bytes_} * y;
  if (y < resampler_.next_y()) resampler_.restart();
  const std::uint8_t* row = nullptr;
  while (resampler_.next_y() <= y) {
    const std::uint32_t made = resampler_.next_y();
    row = resampler_.next_row();
    if (row == nullptr) return nullptr;
    if (kept_ && made == kept_rows_) {
      std::memcpy(kept_.get() + std::size_t{row_bytes_} * made, row, row_bytes_);
      ++kept_rows_;
    }
  }
  last_ = row;
  last_y_ = y;
  return row;
}

}  // namespace talvinor
