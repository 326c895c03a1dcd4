/*
 * Settles the one table the output is written with, then turns source rows into indices of it.
 * choose or choose_resampled must come first: they set way_, rgb_ and count_, which row and
 * holds_fill then follow. The exact ways map each row by itself, while a reduced frame carries
 * dither state from the top, so its rows are made in sequence, on the thread behind ahead_ when
 * the frame is large. rgb_ may point into the caller's table or palette, which must then outlive
 * the use of the rows.
 */
#include "render/frame_colors.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "canvas/canvas.h"
#include "render/canvas_histogram.h"
#include "render/color.h"
#include "render/histogram.h"
#include "render/quantizer.h"

namespace talvinor {
namespace {

std::uint32_t slot_of(std::uint32_t color, std::uint32_t slots) {
  // Multiplicative hashing: the product wraps at 32 bits and the shift keeps its top 10, so slots
  // must be a power of two no larger than 1024. Colour 1 lands in slot 632.
  return (color * 2654435761u) >> 22 & (slots - 1);
}

const char* method_words(DitherMethod method) {
  switch (method) {
    case DitherMethod::kFloydSteinberg:
      return "dithered (Floyd-Steinberg)";
    case DitherMethod::kOrdered:
      return "dithered (ordered, 8x8 Bayer)";
    case DitherMethod::kNone:
      break;
  }
  return "not dithered";
}

// Reads the whole painted screen through the row cache, row by row.
template <typename Visit>
void for_canvas_rows(std::uint16_t height, Visit visit) {
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = canvas_peek_row(static_cast<std::uint16_t>(y));
    if (row != nullptr) visit(row);
  }
}

}  // namespace

bool FrameColors::choose(const std::uint8_t* table, std::uint16_t count, std::uint16_t global_count,
                         const ColorChoice& choice) {
  // Before anything else, since a thread left from the last frame reads the canvas and the members
  // that are reset below.
  ahead_.stop();
  width_ = canvas.screen_width;
  height_ = canvas.screen_height;
  colour_rows_ = nullptr;
  way_ = Way::kAsPainted;
  warning_.clear();
  rgb_ = table;
  count_ = count;
  // Kept apart from rgb_, which may move on to a palette or a reduced table while produce still
  // needs the colours the canvas's indices stand for.
  source_table_ = table;
  if (!make_out()) return false;
  canvas_set_area(0, 0, width_, height_, true);
  const bool chosen = canvas.pixel_bytes == 3 ? choose_true_color(table, global_count, choice)
                                              : choose_indexed(table, count, global_count, choice);
  canvas_flush();
  return chosen;
}

// The row buffer is kept from frame to frame and replaced only when too narrow. It has at least
// one cell even for a width of 0, and a failed allocation sets out_cells_ to 0 so that the next
// call tries again.
bool FrameColors::make_out() {
  const std::uint32_t cells = std::max<std::uint16_t>(width_, 1);
  if (!out_ || out_cells_ < cells) {
    out_.reset(new (std::nothrow) std::uint8_t[cells]);
    out_cells_ = out_ ? cells : 0;
  }
  return out_ != nullptr;
}

const std::uint8_t* FrameColors::canvas_row(std::uint16_t y) { return canvas_peek_row(y); }

// True when source rows come as 3 bytes a pixel; otherwise they are indices, which produce turns
// into colours before dithering.
bool FrameColors::holds_colours() const {
  return colour_rows_ != nullptr || canvas.pixel_bytes == 3;
}

bool FrameColors::choose_resampled(RowSource& rows, std::uint16_t width, std::uint16_t height,
                                   const std::uint8_t* table, std::uint16_t global_count,
                                   const ColorChoice& choice) {
  ahead_.stop();
  width_ = width;
  height_ = height;
  colour_rows_ = &rows;
  way_ = Way::kAsPainted;
  warning_.clear();
  rgb_ = table;
  count_ = global_count;
  // Resampled rows are colours already, so there are no indices to look up.
  source_table_ = nullptr;
  if (!make_out()) return false;
  canvas_set_area(0, 0, canvas.screen_width, canvas.screen_height, true);
  const bool chosen = choose_true_color(table, global_count, choice);
  canvas_flush();
  return chosen;
}

bool FrameColors::choose_indexed(const std::uint8_t* table, std::uint16_t count,
                                 std::uint16_t global_count, const ColorChoice& choice) {
  static_cast<void>(global_count);  // the canvas's indices already are the global table's
  const std::uint32_t limit = choice.colors != 0 ? choice.colors : 256;
  // count bounds the number of colours that can be shown, so within the limit the canvas need not
  // be read at all.
  if (choice.palette == nullptr && count <= limit) return true;  // painted as it is shown
  // Pixels by index: zero marks an index not shown, and the counts later weigh the colours for
  // quantize.
  std::uint32_t used[256] = {};
  for_canvas_rows(height_, [&](const std::uint8_t* row) {
    for (std::uint32_t x = 0; x < width_; ++x) ++used[row[x]];
  });
  // The colours shown, each once, in the order of their first index.
  std::uint8_t first_of[256];
  std::uint32_t shown = 0;
  // Indices of equal colour share one entry: if 2 and 5 are both red and 7 is blue, first_of gives
  // 0 for 2 and 5, and 1 for 7, and shown ends at 2. A table with many duplicates can thus fit the
  // limit without any loss.
  for (std::uint32_t i = 0; i < 256; ++i) {
    if (used[i] == 0) continue;
    const Rgb color = rgb_at(table, i);
    std::uint32_t j = 0;
    while (j < shown && rgb_at(own_rgb_, j) != color) ++j;
    if (j == shown) put_rgb(own_rgb_, shown++, color);
    first_of[i] = static_cast<std::uint8_t>(j);
  }
  if (choice.palette != nullptr) {
    // Exact when every colour shown is in the palette: each takes its first entry there.
    const FixedPalette& palette = *choice.palette;
    bool inside = true;
    for (std::uint32_t i = 0; i < 256 && inside; ++i) {
      if (used[i] == 0) continue;
      std::uint32_t j = 0;
      while (j < palette.count && rgb_at(palette.rgb.data(), j) != rgb_at(table, i)) ++j;
      inside = j < palette.count;
      // After a failed search j equals palette.count, and 256 would wrap to 0 here. That does no
      // harm: inside is then false, the frame is reduced, and lut_ is not read.
      lut_[i] = static_cast<std::uint8_t>(j);
    }
    rgb_ = palette.rgb.data();
    count_ = palette.count;
    if (inside) {
      way_ = Way::kLookUp;
      return true;
    }
    return start_reducing(choice);
  }
  if (shown <= limit) {
    for (std::uint32_t i = 0; i < 256; ++i) lut_[i] = first_of[i];
    rgb_ = own_rgb_;
    // At least 1, so that a picture without pixels still gets a table with an entry.
    count_ = static_cast<std::uint16_t>(std::max<std::uint32_t>(shown, 1));
    way_ = Way::kLookUp;
    return true;
  }
  Histogram histogram;
  if (!histogram.start()) return false;
  // The counts by index stand in for a second pass over the canvas.
  for (std::uint32_t i = 0; i < 256; ++i) histogram.add(rgb_at(table, i), used[i]);
  // This writes over the distinct colours gathered in own_rgb_, of which only the number was still
  // needed.
  count_ = quantize(histogram, static_cast<std::uint16_t>(limit), own_rgb_);
  if (count_ == 0) return false;
  rgb_ = own_rgb_;
  return start_reducing(choice);
}

bool FrameColors::choose_true_color(const std::uint8_t* table, std::uint16_t global_count,
                                    const ColorChoice& choice) {
  const std::uint32_t limit = choice.colors != 0 ? choice.colors : 256;
  // Let go of before the reduction's tables are made, so that the two are never held at once.
  auto histogram = std::make_unique<Histogram>();
  if (!histogram->start()) return false;
  if (colour_rows_ == nullptr) {
    if (!count_canvas(*histogram)) return false;
  } else {
    for (std::uint32_t y = 0; y < height_; ++y) {
      // This is the first of two passes over the resampled rows; the second comes when row gives
      // out the result. A row that does not come is left out of the count.
      const std::uint8_t* row = source_row(static_cast<std::uint16_t>(y));
      if (row != nullptr) histogram->add_row(row, width_);
    }
  }
  // Keys can be compared with table entries only while the histogram keeps all 8 bits of each
  // channel; with fewer, the frame is reduced however few keys there are.
  const bool exact = histogram->bits() == 8;
  const std::uint32_t shown = histogram->size();
  if (choice.palette != nullptr) {
    const FixedPalette& palette = *choice.palette;
    rgb_ = palette.rgb.data();
    count_ = palette.count;
    bool inside = exact;
    for (std::uint32_t i = 0; i < shown && inside; ++i) {
      std::uint32_t j = 0;
      while (j < palette.count && rgb_at(palette.rgb.data(), j) != histogram->entry(i).key) ++j;
      inside = j < palette.count;
    }
    if (!inside) {
      histogram.reset();
      return start_reducing(choice);
    }
  } else if (exact && shown <= limit) {
    // Only global colours shown: the global table itself, each colour at its first entry there.
    bool global = global_count > 0 && global_count <= limit;
    // global is already false here if there is no global table or it is larger than the limit.
    // With a limit of 16, a global table of 256 is dropped even for a picture of 3 colours, which
    // gets its own table of 3.
    for (std::uint32_t i = 0; i < shown && global; ++i) {
      std::uint32_t j = 0;
      while (j < global_count && rgb_at(table, j) != histogram->entry(i).key) ++j;
      global = j < global_count;
    }
    if (global) {
      rgb_ = table;
      count_ = global_count;
    } else {
      // Else the colours shown, in the order the rows first show them.
      for (std::uint32_t i = 0; i < shown; ++i) put_rgb(own_rgb_, i, histogram->entry(i).key);
      rgb_ = own_rgb_;
      count_ = static_cast<std::uint16_t>(std::max<std::uint32_t>(shown, 1));
    }
  } else {
    count_ = quantize(*histogram, static_cast<std::uint16_t>(limit), own_rgb_);
    if (count_ == 0) return false;
    rgb_ = own_rgb_;
    histogram.reset();
    return start_reducing(choice);
  }
  // Exact: each colour's index in the table chosen, the first entry that holds it.
  std::fill(std::begin(slot_color_), std::end(slot_color_), 0u);
  // Backwards, so that the lowest index wins: if entries 3 and 9 hold the same colour, 9 is stored
  // first and 3 then replaces it in the same slot. Storing the colour + 1 keeps black apart from
  // an empty slot. At most 256 of the 1024 slots fill, so the probing ends.
  for (std::uint32_t i = count_; i-- > 0;) {
    const Rgb color = rgb_at(rgb_, i);
    std::uint32_t slot = slot_of(color, kSlots);
    while (slot_color_[slot] != 0 && slot_color_[slot] != color + 1) slot = (slot + 1) % kSlots;
    slot_color_[slot] = color + 1;
    slot_index_[slot] = static_cast<std::uint8_t>(i);
  }
  way_ = Way::kExact;
  return true;
}

// Only for colours that are in the chosen table: the probe stops at a match and not at an empty
// slot, so any other colour would keep it going round for ever.
std::uint8_t FrameColors::exact_index(std::uint32_t color) const {
  std::uint32_t slot = slot_of(color, kSlots);
  while (slot_color_[slot] != color + 1) slot = (slot + 1) % kSlots;
  return slot_index_[slot];
}

// Expects the target table in rgb_ and count_ already. way_ becomes kReduce only once each step
// that can fail has succeeded.
bool FrameColors::start_reducing(const ColorChoice& choice) {
  const std::uint32_t cells = std::max<std::uint16_t>(width_, 1);
  if (!holds_colours() && !colors_) colors_.reset(new (std::nothrow) std::uint8_t[3 * cells]);
  if ((!holds_colours() && !colors_) || !search_.start(rgb_, count_)) return false;
  // This has to stand between the two starts: the cells are learnt from the table search_ was just
  // given, and the ditherer must find them learnt when it starts.
  if (Ditherer::learns_every_cell(choice.dither, std::uint32_t{width_} * height_)) {
    search_.learn_every_cell();
  }
  if (!ditherer_.start(choice.dither, width_, search_)) return false;
  next_row_ = 0;
  way_ = Way::kReduce;
  warning_ = choice.palette != nullptr
                 ? " Warning - reduced to " + std::to_string(count_) + " colours of the palette " +
                       choice.palette_name + ", " + method_words(choice.dither) + "\n"
                 : " Warning - the frame holds more than " +
                       std::to_string(choice.colors != 0 ? choice.colors : 256) +
                       " colours: reduced to " + std::to_string(count_) + " colours, " +
                       method_words(choice.dither) + "\n";
  return true;
}

bool FrameColors::holds_fill(std::uint16_t y, std::uint8_t& fill) {
  // The canvas's fill says nothing about a resampled row, and dithering can give a row of one
  // colour several indices. In the other ways fill comes back as an index of the output's table,
  // not of the canvas's.
  if (way_ == Way::kReduce || colour_rows_ != nullptr || !canvas_row_is_fill(y)) return false;
  switch (way_) {
    case Way::kAsPainted:
      fill = canvas.fill;
      break;
    case Way::kLookUp:
      fill = lut_[canvas.fill];
      break;
    case Way::kExact:
      fill = exact_index(rgb_of(canvas.fill_rgb[0], canvas.fill_rgb[1], canvas.fill_rgb[2]));
      break;
    case Way::kReduce:
      break;
  }
  return true;
}

void FrameColors::begin_row(std::uint16_t y) {
  if (y % kRowsPerMessage == 0) print_encoder_progress(y, height_);
}

// The next row through the ditherer, whose state runs from the top, into out. false when the row
// did not come. On the second thread when the rows are made ahead.
bool FrameColors::produce(std::uint16_t y, std::uint8_t* out) {
  const std::uint8_t* row = source_row(y);
  if (row == nullptr) return false;
  if (!holds_colours()) {
    // The colours come from source_table_, not from the output's table: index 5 copies its bytes
    // 15 to 17.
    for (std::uint32_t x = 0; x < width_; ++x) {
      std::memcpy(colors_.get() + 3 * x, source_table_ + 3 * std::uint32_t{row[x]}, 3);
    }
    row = colors_.get();
  }
  ditherer_.row(row, out);
  return true;
}

const std::uint8_t* FrameColors::reduced_row(std::uint16_t y) {
  // An encoder that reads the rows again from the top (compact mode looks at them first) gets the
  // same indices: the ditherer starts again.
  if (y < next_row_) {
    // Asking for the same row twice also leads here: after row 5 next_row_ is 6, so row 5 again
    // means making rows 0 to 5 anew. The thread stops first because it uses the ditherer that is
    // restarted next.
    ahead_.stop();
    ditherer_.restart();
    next_row_ = 0;
  }
  // A large frame's rows are dithered on a second thread while the encoder writes the rows
  // before; the same rows in the same order, so the same indices.
  if (next_row_ == 0 && !ahead_.running() && RowsAhead::worth_it(width_, height_)) {
    // Only from row 0, where the ditherer is at its start; once rows have been made here, the
    // thread could not take over midway.
    static_cast<void>(ahead_.start(width_, height_, [this](std::uint16_t row, std::uint8_t* out) {
      return produce(row, out);
    }));  // without the thread, the rows are made here as they are asked for
  }
  if (ahead_.running()) {
    // With the thread running, this only records the last row handed out, for the restart test
    // above; the ditherer itself may be further on.
    next_row_ = y + 1u;
    return ahead_.row(y);
  }
  // Rows that were skipped are still dithered, since their error reaches the rows below: with
  // next_row_ at 2, asking for row 4 makes 2, 3 and 4 and returns the last. If a row fails,
  // next_row_ stays on it.
  while (next_row_ <= y) {
    if (!produce(static_cast<std::uint16_t>(next_row_), out_.get())) return nullptr;
    ++next_row_;
  }
  return out_.get();
}

const std::uint8_t* FrameColors::row(std::uint16_t y) {
  if (way_ == Way::kReduce) return reduced_row(y);
  const std::uint8_t* row = source_row(y);
  // Indices that need no change are passed on without a copy. The other ways write into out_, so
  // their result lasts only until the next call.
  if (row == nullptr || way_ == Way::kAsPainted) return row;
  switch (way_) {
    case Way::kLookUp:
      for (std::uint32_t x = 0; x < width_; ++x) out_[x] = lut_[row[x]];
      break;
    case Way::kExact: {
      // No 24-bit colour equals ~0u, so the first pixel is always looked up; after that a run of
      // one colour costs a single lookup.
      std::uint32_t last = ~0u;
      std::uint8_t index = 0;
      for (std::uint32_t x = 0; x < width_; ++x) {
        const Rgb color = rgb_at(row, x);
        if (color != last) {
          index = exact_index(color);
          last = color;
        }
        out_[x] = index;
      }
      break;
    }
    case Way::kReduce:
    case Way::kAsPainted:
      break;
  }
  return out_.get();
}

}  // namespace talvinor
