// The rows the encoder writes for a display: the canvas's rows cropped and resampled. Nearest
// keeps the canvas's indices; Lanczos and box mix the colours of the indices, and each new colour
// is brought back to the nearest colour of the output's table.
#pragma once

#include <cstdint>
#include <memory>

#include "encode/row_source.h"
#include "render/display_size.h"
#include "render/resample.h"

namespace talvinor {

class DisplayRows : public RowSource {
 public:
  DisplayRows();
  ~DisplayRows() override;
  DisplayRows(const DisplayRows&) = delete;
  DisplayRows& operator=(const DisplayRows&) = delete;

  // Readies the rows of geometry from the canvas, whose current area must be the whole screen.
  // table holds the colour of each index (count entries, 1 to 256; an index past them takes the
  // entry the encoder masks it into). false when the work space could not be allocated.
  // With upstream, the rows of the whole screen come from it instead (indices into table, such as
  // the chosen colours' rows).
  // With as_colours (Lanczos and box only), row() gives the resampled colours themselves, 3
  // bytes a pixel, for the colour reduction to choose from; a true colour canvas is read as it
  // is then (table unused).
  bool start(const DisplayGeometry& geometry, ResampleFilter filter, const std::uint8_t* table,
             std::uint16_t count, RowSource* upstream = nullptr, bool as_colours = false);

  // The encoder's progress line every ten rows of the output.
  void begin_row(std::uint16_t y) override;
  // Output row y. Rows come fastest in order; an earlier row than the last reads the canvas again
  // from the top (as compact mode's first look at the rows makes it do once).
  const std::uint8_t* row(std::uint16_t y) override;

 private:
  class CanvasSource : public SourceRows {
   public:
    const std::uint8_t* source_row(std::uint32_t y) override;
    bool repeats_last_row() const override { return repeated; }
    const std::uint8_t* table = nullptr;  // nullptr: the indices themselves
    bool rgb_canvas = false;              // the canvas's rows are colours already
    RowSource* upstream = nullptr;        // nullptr: the canvas
    std::uint32_t colour_of[256] = {};  // table's colours as 0xBBGGRR, to be stored 4 bytes at once
    std::uint8_t mask = 0xFF;
    std::uint16_t left = 0, width = 0;
    // A row's crop as colours, at its screen columns.
    std::unique_ptr<std::uint8_t[]> colours;
    std::unique_ptr<std::uint8_t[]> last_indices;  // the crop of the row given last
    // The stretch of indices compared with the row before's at once.
    static constexpr std::uint32_t kStretch = 64;
    bool have_last = false;
    bool repeated = false;
  };

  std::uint8_t nearest_index(std::uint32_t rgb);

  DisplayGeometry geometry_;
  ResampleFilter filter_ = ResampleFilter::kLanczos;
  bool as_colours_ = false;
  CanvasSource source_;
  Resampler resampler_;
  const std::uint8_t* table_ = nullptr;
  std::uint16_t count_ = 0;
  std::uint8_t by_red_[256] = {};            // the table's indices in order of their red
  std::unique_ptr<std::uint8_t[]> indices_;  // the output row as indices, for Lanczos and box
  const std::uint8_t* last_ = nullptr;       // the row given last
  std::int32_t last_y_ = -1;
  // Colours already searched for: by hash, the colour + 1 (0 for none) and its nearest index.
  static constexpr std::uint32_t kSlotBits = 15;
  static constexpr std::uint32_t kSlots = 1u << kSlotBits;
  std::unique_ptr<std::uint32_t[]> slot_colour_;
  std::unique_ptr<std::uint8_t[]> slot_index_;
};

}  // namespace talvinor
