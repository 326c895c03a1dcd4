// The rows of a display: the canvas's rows cropped and resampled. Nearest keeps the canvas's
// indices, for the encoder; Lanczos and box mix the colours of the indices, and the rows they give
// are those colours, for the colour reduction to choose the output's table from.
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
  // With Lanczos and box, row() gives the resampled colours, 3 bytes a pixel; a true colour
  // canvas is read as it is then (table unused).
  bool start(const DisplayGeometry& geometry, ResampleFilter filter, const std::uint8_t* table,
             std::uint16_t count, RowSource* upstream = nullptr);

  // The encoder's progress line every ten rows of the output.
  void begin_row(std::uint16_t y) override;
  // Output row y. Rows come fastest in order; an earlier row than the last reads the canvas again
  // from the top (as the colour reduction's second pass and compact mode's first look at the rows
  // make it do once), unless the output is small enough for its rows to be kept.
  const std::uint8_t* row(std::uint16_t y) override;

 private:
  class CanvasSource : public SourceRows {
   public:
    const std::uint8_t* source_row(std::uint32_t y) override;
    bool repeats_last_row() const override { return repeated; }
    // The indices' stretches that changed are known once they are turned into colours.
    bool tells_changes() const override { return table != nullptr && !rgb_canvas; }
    const std::uint8_t* changed_stretches() const override { return changed.get(); }
    const std::uint8_t* table = nullptr;  // nullptr: the indices themselves
    bool rgb_canvas = false;              // the canvas's rows are colours already
    RowSource* upstream = nullptr;        // nullptr: the canvas
    std::uint32_t colour_of[256] = {};  // table's colours as 0xBBGGRR, to be stored 4 bytes at once
    std::uint8_t mask = 0xFF;
    std::uint16_t left = 0, width = 0;
    // A row's crop as colours, at its screen columns.
    std::unique_ptr<std::uint8_t[]> colours;
    std::unique_ptr<std::uint8_t[]> last_indices;  // the crop of the row given last
    std::unique_ptr<std::uint8_t[]> changed;       // by stretch of the crop, for the row given last
    bool have_last = false;
    bool last_fill = false;  // the row given last held the fill alone, as the canvas knew
    bool repeated = false;
  };

  DisplayGeometry geometry_;
  CanvasSource source_;
  Resampler resampler_;
  const std::uint8_t* last_ = nullptr;  // the row given last
  std::int32_t last_y_ = -1;
  // A display's picture is small: up to kKeptBytes of it, the rows made are kept, so that reading
  // them again costs neither a second read of the canvas nor a second resize.
  static constexpr std::uint32_t kKeptBytes = 256 * 1024;
  std::unique_ptr<std::uint8_t[]> kept_;
  std::uint32_t row_bytes_ = 0;
  std::uint32_t kept_rows_ = 0;  // rows 0 to kept_rows_ - 1 are in kept_
};

}  // namespace talvinor
