// The output's one table once the frame is painted, and the rows the encoder writes through it:
// the canvas's own indices, its colours looked up exactly, or reduced to fewer colours.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "encode/row_source.h"
#include "render/dither.h"
#include "render/fixed_palette.h"
#include "render/palette_search.h"
#include "render/rows_ahead.h"

namespace talvinor {

// What the command line asks of the output's colours.
struct ColorChoice {
  std::uint16_t colors = 0;               // at most this many (2..256); 0 for 256
  const FixedPalette* palette = nullptr;  // map onto it instead; then colors is 0
  DitherMethod dither = DitherMethod::kFloydSteinberg;
  std::string palette_name;  // for the warning
};

class FrameColors : public RowSource {
 public:
  // Reads the painted canvas (the whole screen) once, when it must, and chooses the table.
  // table holds the colour of each index of an indexed canvas (768 bytes, count entries in use;
  // the first global_count of them are the input's global table, which an exact frame of only
  // its colours keeps); on a true colour canvas only its first global_count entries are read.
  // false when the work space could not be allocated.
  bool choose(const std::uint8_t* table, std::uint16_t count, std::uint16_t global_count,
              const ColorChoice& choice);

  // The same choice for a picture resized with a mixing filter (Lanczos, box): the colours are
  // chosen from rows (width x height, 3 bytes a pixel, such as DisplayRows' resampled colours)
  // in place of the canvas's, read once from the top for the histogram and again, from the top,
  // when this gives its own rows. table and global_count as for choose (only the global entries
  // are read). false when the work space could not be allocated.
  bool choose_resampled(RowSource& rows, std::uint16_t width, std::uint16_t height,
                        const std::uint8_t* table, std::uint16_t global_count,
                        const ColorChoice& choice);

  std::uint16_t count() const { return count_; }
  const std::uint8_t* rgb() const { return rgb_; }
  // The line that says the frame was reduced, or an empty one when it is exact.
  const std::string& warning() const { return warning_; }

  void begin_row(std::uint16_t y) override;
  const std::uint8_t* row(std::uint16_t y) override;
  // A row of the canvas's fill alone is one value too, but where it is dithered.
  bool holds_fill(std::uint16_t y, std::uint8_t& fill) override;
  // Once the encoder is done with the rows (written or failed): a reduced frame's rows may be
  // made on a second thread, which reads the canvas; it is stopped here, before the canvas is
  // touched again.
  void finish() { ahead_.stop(); }

 private:
  enum class Way {
    kAsPainted,  // the canvas's indices as they are
    kLookUp,     // an indexed canvas's indices through lut_
    kExact,      // a true colour canvas's colours through the exact index
    kReduce,     // colours dithered onto the table
  };

  bool choose_indexed(const std::uint8_t* table, std::uint16_t count, std::uint16_t global_count,
                      const ColorChoice& choice);
  bool choose_true_color(const std::uint8_t* table, std::uint16_t global_count,
                         const ColorChoice& choice);
  bool start_reducing(const ColorChoice& choice);
  std::uint8_t exact_index(std::uint32_t color) const;
  // Row y of the picture the colours are chosen for: the canvas's, or the resampled one's.
  const std::uint8_t* source_row(std::uint16_t y) {
    return colour_rows_ != nullptr ? colour_rows_->row(y) : canvas_row(y);
  }
  static const std::uint8_t* canvas_row(std::uint16_t y);
  bool make_out();
  bool holds_colours() const;
  bool produce(std::uint16_t y, std::uint8_t* out);
  const std::uint8_t* reduced_row(std::uint16_t y);

  Way way_ = Way::kAsPainted;
  std::uint16_t width_ = 0, height_ = 0;
  RowSource* colour_rows_ = nullptr;  // the resampled colours, or nullptr for the canvas
  std::uint32_t out_cells_ = 0;
  const std::uint8_t* source_table_ = nullptr;  // an indexed canvas's colours
  const std::uint8_t* rgb_ = nullptr;           // the output's table
  std::uint16_t count_ = 0;
  std::uint8_t own_rgb_[768] = {};
  std::uint8_t lut_[256] = {};
  // The exact index of a true colour frame: by hash of the colour, the colour + 1 (0 for none)
  // and its output index.
  static constexpr std::uint32_t kSlots = 1024;
  std::uint32_t slot_color_[kSlots] = {};
  std::uint8_t slot_index_[kSlots] = {};
  std::string warning_;
  PaletteSearch search_;
  Ditherer ditherer_;
  std::unique_ptr<std::uint8_t[]> out_;     // the row handed to the encoder
  std::unique_ptr<std::uint8_t[]> colors_;  // an indexed canvas's row as colours, to dither
  std::uint32_t next_row_ = 0;              // the row the ditherer takes next
  // Last, so that it stops before anything its thread uses goes.
  RowsAhead ahead_;
};

}  // namespace talvinor
