// The rows of a display: the canvas's rows cropped and resampled. Nearest keeps the canvas's
// indices, for the encoder; Lanczos and box mix the colours of the indices, and the rows they give
// are those colours, for the colour reduction to choose the output's table from.
#pragma once

#include <cstdint>
#include <memory>

#include "encode/row_source.h"
#include "platform/platform.h"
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

  // Whether the file the strips are written to could not be made or written (its message said
  // so, and canvas_failure() tells why): a failure of the run's temporary files.
  bool spool_failed() const { return spool_failed_; }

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
    std::uint32_t first_column() const override { return origin; }
    // The indices' stretches that changed are known once they are turned into colours.
    bool tells_changes() const override { return table != nullptr && !rgb_canvas; }
    const std::uint8_t* changed_stretches() const override { return changed.get(); }
    const std::uint8_t* table = nullptr;  // nullptr: the indices themselves
    bool rgb_canvas = false;              // the canvas's rows are colours already
    RowSource* upstream = nullptr;        // nullptr: the canvas
    std::uint32_t colour_of[256] = {};  // table's colours as 0xBBGGRR, to be stored 4 bytes at once
    std::uint8_t mask = 0xFF;
    // The screen columns read: the crop's, or a strip's.
    std::uint16_t left = 0, width = 0;
    std::uint32_t origin = 0;  // the screen column the rows given begin at
    // A row's columns read as colours, from left.
    std::unique_ptr<std::uint8_t[]> colours;
    std::unique_ptr<std::uint8_t[]> last_indices;  // the columns read of the row given last
    std::unique_ptr<std::uint8_t[]> changed;  // by stretch of the columns, for the row given last
    bool have_last = false;
    bool last_fill = false;  // the row given last held the fill alone, as the canvas knew
    bool repeated = false;
  };

  bool read_columns(std::uint16_t left, std::uint16_t width);
  bool make_strips();

  DisplayGeometry geometry_;
  ResampleFilter filter_ = ResampleFilter::kLanczos;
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
  // An output too wide for the resampler's work space at its whole width (the rows kept down the
  // picture, the taps across: Resampler::work_estimate) to take at most kStripBytes is made in
  // strips of columns, each within it, each reading its columns of the canvas once, into a file
  // without a name beside the canvas's (width x height x 3 bytes), from which the rows are then
  // read. The budget leaves room, within 4 MiB, for the program's own pages and the colour
  // reduction's tables, which are held beside the work space of one pass.
  static constexpr std::uint64_t kStripBytes = 768 * 1024;
  std::uint32_t strip_columns_ = 0;  // 0: the output is made in one pass
  platform::NativeFile spool_ = platform::kNoFile;
  bool strips_tried_ = false;
  bool spooled_ = false;  // every strip is in the file
  bool spool_failed_ = false;
  std::unique_ptr<std::uint8_t[]> spool_row_;
};

}  // namespace talvinor
