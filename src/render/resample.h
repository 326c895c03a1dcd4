// Changing the size of a picture as its rows stream past: each source row is read once, only the
// rows that the filter's window needs are kept, and rows of the output size come out from the top.
#pragma once

#include <cstdint>
#include <memory>

namespace talvinor {

enum class ResampleFilter {
  kLanczos,  // Lanczos-3, separable: the default
  kBox,      // each output pixel the mean of the source area it covers
  kNearest,  // each output pixel one source pixel, copied byte for byte (indices stay indices)
};

// A part of the screen, in pixels.
struct ScreenRect {
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// Where the resampler takes its rows from.
class SourceRows {
 public:
  virtual ~SourceRows() = default;
  // Screen row y, from screen column 0: at least the crop's left + width pixels. The rows are
  // asked for from the top down, each at most once between restarts (rows may be passed over);
  // nullptr when the rows stop coming.
  virtual const std::uint8_t* source_row(std::uint32_t y) = 0;
  // Whether the row just given holds the same pixels, over the crop, as the one given before it:
  // a source that knows it saves the resampler comparing them.
  virtual bool repeats_last_row() const { return false; }
  // The screen column the rows given begin at: 0, or for a strip of the output the first column
  // the resampler reads (Resampler::source_first, from the crop's left).
  virtual std::uint32_t first_column() const { return 0; }

  // The crop's columns are compared from one row to the next in stretches of this many, from its
  // left edge.
  static constexpr std::uint32_t kStretchColumns = 64;
  // Whether changed_stretches() gives the changes of every row (asked once, at the start).
  virtual bool tells_changes() const { return false; }
  // For the row just given, a flag for each stretch of the columns read (the crop's, or a
  // strip's from Resampler::source_first): nonzero where it may differ from the row given before.
  virtual const std::uint8_t* changed_stretches() const { return nullptr; }
};

// The source pixel that output pixel `at` of `out_size` takes, along one axis of in_size pixels:
// the one whose area holds the output pixel's centre, floor((at + 0.5) * in_size / out_size); a
// centre on the boundary between two source pixels takes the later one.
std::uint32_t nearest_source(std::uint32_t at, std::uint32_t out_size, std::uint32_t in_size);

// How one output pixel of an axis is made: taps source pixels from first on, with their weights.
struct AxisTaps {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint32_t offset = 0;  // where its weights begin in the axis's weight list
};

// The weights of one axis for a filtered resize (not kNearest), summing to 1 for each output
// pixel. Lanczos-3 is stretched by the scale when it shrinks, so that each output pixel sees 6
// output pixels' worth of source; box gives each source pixel the share of the output pixel's
// area it covers.
struct AxisWeights {
  std::unique_ptr<AxisTaps[]> taps;  // one per output pixel
  std::unique_ptr<float[]> weights;
  std::uint32_t weight_count = 0;
  std::uint32_t widest = 0;  // the largest count of any output pixel
};
bool make_axis_weights(ResampleFilter filter, std::uint32_t in_size, std::uint32_t out_size,
                       AxisWeights& axis);

class Resampler {
 public:
  Resampler();
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Readies a resize of the crop of the source (pixels of pixel_bytes bytes; with kLanczos and
  // kBox each byte is a channel of its own) to out_width x out_height. false when a size is 0 or
  // the work space could not be allocated.
  // With column_end nonzero (not with kNearest), only output columns column_first to
  // column_end - 1 are made, a strip of the output whose pixels are those of the whole width's:
  // the rows it gives are the strip's, and it reads only crop columns source_first() to
  // source_end() - 1 of the source's rows.
  bool start(ResampleFilter filter, std::uint32_t pixel_bytes, const ScreenRect& crop,
             std::uint16_t out_width, std::uint16_t out_height, SourceRows& source,
             std::uint32_t column_first = 0, std::uint32_t column_end = 0);
  // Some of the bytes a start at the whole width would hold, those that grow with the widths: the
  // rows kept down the picture, the source row's channels and the taps and weights across. Past
  // a budget, the output is made in strips.
  static std::uint64_t work_estimate(ResampleFilter filter, std::uint32_t pixel_bytes,
                                     const ScreenRect& crop, std::uint16_t out_width,
                                     std::uint16_t out_height);
  // The crop columns a strip reads (after start): source_first() is a multiple of
  // SourceRows::kStretchColumns, so that the source's stretches are the strip's.
  std::uint32_t source_first() const { return source_first_; }
  std::uint32_t source_end() const { return source_end_; }
  // Back to the first output row: the next rows come out as the first ones did, the source read
  // again from the top.
  void restart();
  // Lets go of the work space (start readies it again): a strip's, once its rows are made.
  void release();
  // The next output row (out_width pixels), from row 0 down; nullptr when the source's rows
  // stopped coming or every row has been given.
  const std::uint8_t* next_row();
  // The output row that next_row gives next.
  std::uint32_t next_y() const { return next_out_; }

  // The bytes of work space held, for the memory figures.
  std::uint64_t work_bytes() const { return work_bytes_; }

 private:
  enum class Vertical {
    kPick,        // nearest: one source row for each output row
    kWindow,      // the last rows of the source, resized across, kept in a ring
    kAccumulate,  // the output rows whose windows are open, summed into as source rows pass
  };

  const std::uint8_t* pick_row();
  const std::uint8_t* window_row();
  const std::uint8_t* accumulate_row();
  const std::uint8_t* read_source(std::uint32_t y);
  bool make_fixed_across();
  bool make_phase_fixed(std::uint32_t widest, float* weights);
  bool make_phase_across();
  const float* across_taps(std::uint32_t x, std::uint32_t& first, std::uint32_t& count);
  void open_down(std::uint32_t oy, std::uint32_t slot);
  void resize_across(const std::uint8_t* source, float* out);
  void take_row(const std::uint8_t* source, float* kept);
  bool note_changes(const std::uint8_t* source);
  void store(const float* values);

  ResampleFilter filter_ = ResampleFilter::kLanczos;
  Vertical vertical_ = Vertical::kPick;
  SourceRows* source_ = nullptr;
  ScreenRect crop_;
  std::uint32_t pixel_bytes_ = 1;
  std::uint32_t out_width_ = 0, out_height_ = 0;
  std::uint32_t row_values_ = 0;  // the strip's width (out_width, or less) * pixel_bytes
  // The output columns made (the strip) and the crop columns they read.
  std::uint32_t column_first_ = 0, column_end_ = 0;
  std::uint32_t source_first_ = 0, source_end_ = 0;
  bool down_first_ = false;        // the rows down the picture are kept before the pass across
  std::uint32_t kept_values_ = 0;  // the values of each row kept down the picture

  // Across: each output pixel's weights, or (phase_across_) the weights worked out as each row is
  // made, Lanczos's from phase_weights_.
  AxisWeights across_;
  bool phase_across_ = false;
  std::unique_ptr<float[]> phase_weights_;
  float scratch_taps_[8] = {};
  // Down: the taps of the output rows open (kAccumulate; one row for kWindow), each worked out as
  // its window opens, with its weights (down_widest_ a row) or, where those would take too much,
  // the sum of its raw weights that scales each weight as it is worked out.
  std::unique_ptr<AxisTaps[]> down_taps_;
  std::unique_ptr<float[]> down_weights_;
  std::unique_ptr<double[]> down_sums_;
  bool down_stored_ = true;  // the weights kept, not worked out as the rows pass
  std::uint32_t down_widest_ = 0;
  std::uint32_t opened_ = 0;  // kAccumulate: the output rows whose taps have been worked out
  std::unique_ptr<std::uint16_t[]> pick_column_;  // nearest: the crop's column of each output one

  // The rows kept: kWindow's ring of source rows resized across, kAccumulate's open output rows.
  std::unique_ptr<float[]> rows_;
  std::uint32_t row_slots_ = 0;
  std::unique_ptr<float[]> across_row_;  // the source row just resized across, or a sum
  // The pass across in whole numbers: each output pixel's weights in 1/16384ths (across_.taps
  // gives where they begin), padded with zeros to a multiple of 8 taps, and the source row's
  // channels apart, padded as far, so that eight taps are taken at a time.
  std::unique_ptr<std::int16_t[]> fixed_weights_;
  std::unique_ptr<std::uint8_t[]> planes_;
  std::uint32_t plane_stride_ = 0;
  // The last source row taken, to pass over rows that repeat it (an unpainted canvas) and to
  // resize across only the output pixels whose taps see columns that changed since it; not kept
  // when the source tells what changed.
  std::unique_ptr<std::uint8_t[]> last_source_;
  bool have_last_ = false;
  // The spans of crop columns in which the row just taken differs from the one before, in order.
  struct ColumnSpan {
    std::uint32_t first, end;
  };
  std::unique_ptr<ColumnSpan[]> changed_;
  std::uint32_t changed_count_ = 0;
  std::unique_ptr<std::uint8_t[]> out_;  // the output row handed out

  std::uint32_t next_out_ = 0;
  std::uint32_t next_source_ = 0;  // the crop row read next
  std::int64_t picked_ = -1;       // kPick: the crop row out_ holds
  std::uint64_t work_bytes_ = 0;
};

}  // namespace talvinor
