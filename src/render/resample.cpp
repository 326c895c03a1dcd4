#include "render/resample.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace talvinor {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLanczosLobes = 3.0;
[[maybe_unused]] constexpr std::uint32_t kMaxChannels = 4;  // the widest pixel it mixes

// sinc(x) sinc(x / 3) for |x| < 3, with one sine: s = sin(pi x / 3) gives sin(pi x) = s (3 - 4
// s^2). Fitting a wide screen into a small display works out hundreds of thousands of these.
double lanczos(double x) {
  if (x <= -kLanczosLobes || x >= kLanczosLobes) return 0.0;
  if (x == 0.0) return 1.0;
  const double third = std::sin(kPi * x / kLanczosLobes);
  return third * (3.0 - 4.0 * third * third) * third * kLanczosLobes / (kPi * kPi * x * x);
}

// The span of source pixels output pixel `at` draws on, before any weight is worked out.
struct Span {
  std::uint32_t first;
  std::uint32_t end;
};

Span lanczos_span(std::uint32_t at, std::uint32_t in_size, std::uint32_t out_size) {
  const double scale = double(out_size) / in_size;
  const double support = kLanczosLobes / std::min(scale, 1.0);
  const double center = (at + 0.5) / scale;
  const double first = std::max(std::floor(center - support + 0.5), 0.0);
  const double end = std::min(std::floor(center + support + 0.5), double(in_size));
  auto first_pixel = static_cast<std::uint32_t>(first);
  auto end_pixel = static_cast<std::uint32_t>(end);
  if (end_pixel <= first_pixel) end_pixel = first_pixel + 1;  // never reached: support >= 3
  return {first_pixel, end_pixel};
}

// Box: output pixel at covers source [at * in / out, (at + 1) * in / out); in units of 1 / out of
// a source pixel that is [at * in, (at + 1) * in), all integers.
Span box_span(std::uint32_t at, std::uint32_t in_size, std::uint32_t out_size) {
  const std::uint64_t from = std::uint64_t{at} * in_size;
  const std::uint64_t to = from + in_size;
  return {static_cast<std::uint32_t>(from / out_size),
          static_cast<std::uint32_t>((to - 1) / out_size + 1)};
}

Span span_of(ResampleFilter filter, std::uint32_t at, std::uint32_t in_size,
             std::uint32_t out_size) {
  return filter == ResampleFilter::kBox ? box_span(at, in_size, out_size)
                                        : lanczos_span(at, in_size, out_size);
}

constexpr int kFixedBits = 14;
// The largest table of every output pixel's own weights across, when enlarging across; past it
// (outputs some 7000 pixels wide with Lanczos, 13000 with box) the weights are worked out as each
// row is made: box's exactly, Lanczos's from a table by the output pixel's place between two
// source pixels, to 1 / kPhases of a pixel.
constexpr std::uint64_t kExactAcrossBytes = 256 * 1024;
constexpr std::uint32_t kPhases = 2048;
constexpr std::uint32_t kLanczosEnlargeTaps = 6;  // a support of 3 pixels on either side

constexpr std::uint32_t kChangeColumns = SourceRows::kStretchColumns;
// The largest table of the open output rows' weights down (see Resampler::start).
constexpr std::uint64_t kDownWeightBytes = 64 * 1024;
constexpr std::uint32_t kTapsAtOnce = 8;

std::uint32_t padded(std::uint32_t taps) {
  return (taps + kTapsAtOnce - 1) / kTapsAtOnce * kTapsAtOnce;
}

// The sum of weights[i] * values[i] over taps (a multiple of 8), in whole numbers: the same sum
// with or without the vector unit.
std::int32_t fixed_dot(const std::int16_t* weights, const std::uint8_t* values,
                       std::uint32_t taps) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = _mm_setzero_si128();
  for (std::uint32_t i = 0; i < taps; i += kTapsAtOnce) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i));
    const __m128i v =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(values + i)), zero);
    sums = _mm_add_epi32(sums, _mm_madd_epi16(w, v));
  }
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xB1));
  return _mm_cvtsi128_si32(sums);
#else
  std::int32_t sum = 0;
  for (std::uint32_t i = 0; i < taps; ++i) sum += std::int32_t{weights[i]} * values[i];
  return sum;
#endif
}

std::uint8_t to_byte(float value) {
  if (!(value > 0.0f)) return 0;  // NaN cannot come, but would be 0 too
  if (value >= 255.0f) return 255;
  return static_cast<std::uint8_t>(value + 0.5f);
}

}  // namespace

std::uint32_t nearest_source(std::uint32_t at, std::uint32_t out_size, std::uint32_t in_size) {
  assert(at < out_size && in_size > 0);
  const std::uint64_t centre = (2 * std::uint64_t{at} + 1) * in_size;  // in 1 / (2 out) pixels
  return static_cast<std::uint32_t>(centre / (2 * std::uint64_t{out_size}));
}

namespace {

// One weight of output pixel at, for source pixel `pixel` of its span: box's share of the output
// pixel's area, or Lanczos's before the weights are scaled back to a sum of 1 (as a float, the
// sum being taken of these). The same arithmetic whether the weights are kept or worked out as
// the rows pass, so both give the same sums.
float raw_weight(ResampleFilter filter, std::uint32_t at, std::uint32_t in_size,
                 std::uint32_t out_size, std::uint32_t pixel) {
  if (filter == ResampleFilter::kBox) {
    const std::uint64_t from = std::uint64_t{at} * in_size;
    const std::uint64_t to = from + in_size;
    const std::uint64_t start = std::uint64_t{pixel} * out_size;
    const std::uint64_t covered = std::min(to, start + out_size) - std::max(from, start);
    return static_cast<float>(double(covered) / in_size);
  }
  const double scale = double(out_size) / in_size;
  const double shrink = std::min(scale, 1.0);
  const double center = (at + 0.5) / scale;
  return static_cast<float>(lanczos((pixel + 0.5 - center) * shrink));
}

// What Lanczos's raw weights of output pixel at sum to over its span (box's sum to 1 already).
double raw_sum(ResampleFilter filter, std::uint32_t at, std::uint32_t in_size,
               std::uint32_t out_size, Span span) {
  if (filter == ResampleFilter::kBox) return 1.0;
  double sum = 0.0;
  for (std::uint32_t p = span.first; p < span.end; ++p) {
    sum += raw_weight(filter, at, in_size, out_size, p);
  }
  return sum;
}

// A raw weight scaled by its pixel's raw sum: the weights of an output pixel then sum to 1, cut
// off at the picture's edges or not.
float scaled_weight(ResampleFilter filter, float raw, double sum) {
  return filter == ResampleFilter::kBox ? raw : static_cast<float>(raw / sum);
}

// The weights of output pixel at over its span, summing to 1.
void pixel_weights(ResampleFilter filter, std::uint32_t at, std::uint32_t in_size,
                   std::uint32_t out_size, Span span, float* weights) {
  const double sum = raw_sum(filter, at, in_size, out_size, span);
  for (std::uint32_t p = span.first; p < span.end; ++p) {
    weights[p - span.first] =
        scaled_weight(filter, raw_weight(filter, at, in_size, out_size, p), sum);
  }
}

// Whether the table of every output pixel's own weights stays within kExactAcrossBytes.
bool exact_across_fits(ResampleFilter filter, std::uint32_t in_size, std::uint32_t out_size) {
  std::uint64_t total = 0;
  for (std::uint32_t at = 0; at < out_size; ++at) {
    const Span span = span_of(filter, at, in_size, out_size);
    total += span.end - span.first;
  }
  return total * sizeof(float) + std::uint64_t{out_size} * sizeof(AxisTaps) <= kExactAcrossBytes;
}

// floor(num / den) for den > 0.
std::int64_t floor_div(std::int64_t num, std::int64_t den) {
  return num >= 0 ? num / den : -((-num + den - 1) / den);
}

}  // namespace

bool make_axis_weights(ResampleFilter filter, std::uint32_t in_size, std::uint32_t out_size,
                       AxisWeights& axis) {
  assert(filter != ResampleFilter::kNearest && in_size > 0 && out_size > 0);
  std::uint64_t total = 0;
  for (std::uint32_t at = 0; at < out_size; ++at) {
    const Span span = span_of(filter, at, in_size, out_size);
    total += span.end - span.first;
  }
  axis.taps.reset(new (std::nothrow) AxisTaps[out_size]);
  axis.weights.reset(new (std::nothrow) float[static_cast<std::size_t>(total)]);
  if (!axis.taps || !axis.weights) return false;
  axis.weight_count = static_cast<std::uint32_t>(total);
  axis.widest = 0;
  std::uint32_t offset = 0;
  for (std::uint32_t at = 0; at < out_size; ++at) {
    const Span span = span_of(filter, at, in_size, out_size);
    AxisTaps& taps = axis.taps[at];
    taps = {span.first, span.end - span.first, offset};
    pixel_weights(filter, at, in_size, out_size, span, axis.weights.get() + offset);
    axis.widest = std::max(axis.widest, taps.count);
    offset += taps.count;
  }
  return true;
}

Resampler::Resampler() = default;
Resampler::~Resampler() = default;

namespace {

// How the rows down the picture are kept: the source window (enlarging) or the open output rows
// (shrinking, where a window may span thousands of source rows), whichever is fewer rows.
struct DownPlan {
  bool accumulate = false;
  std::uint32_t slots = 0;   // rows kept
  std::uint32_t widest = 0;  // the largest window of any output row
};

DownPlan plan_down(ResampleFilter filter, std::uint32_t in, std::uint32_t out) {
  // Rows a source row is summed into at once, when the output rows are summed as the source
  // passes: the output rows from oy on whose windows have begun by the time oy's has ended.
  std::uint32_t open = 0;
  std::uint32_t later = 0;
  std::uint32_t widest = 0;
  for (std::uint32_t oy = 0; oy < out; ++oy) {
    const Span span = span_of(filter, oy, in, out);
    widest = std::max(widest, span.end - span.first);
    later = std::max(later, oy);
    while (later < out && span_of(filter, later, in, out).first < span.end) ++later;
    open = std::max(open, later - oy);
  }
  if (open < widest) return {true, open, widest};
  return {false, widest, widest};
}

}  // namespace

std::uint64_t Resampler::work_estimate(ResampleFilter filter, std::uint32_t pixel_bytes,
                                       const ScreenRect& crop, std::uint16_t out_width,
                                       std::uint16_t out_height) {
  if (filter == ResampleFilter::kNearest || crop.width == 0 || out_height == 0) return 0;
  const DownPlan plan = plan_down(filter, crop.height, out_height);
  const bool down_first = crop.width < out_width;
  const std::uint32_t across = down_first ? crop.width : out_width;
  // The rows kept down the picture and the one summed, in floats.
  std::uint64_t bytes = (std::uint64_t{plan.slots} + 1) * across * pixel_bytes * sizeof(float);
  // The source row's channels apart, for the pass across in whole numbers.
  bytes += std::uint64_t{crop.width} * pixel_bytes;
  if (!down_first) {
    // Each output pixel's taps, and its weights in whole numbers unless Lanczos takes them from a
    // table by phase.
    std::uint64_t weights = 0;
    for (std::uint32_t x = 0; x < out_width; ++x) {
      const Span span = span_of(filter, x, crop.width, out_width);
      weights += padded(span.end - span.first) * sizeof(std::int16_t);
    }
    bytes += std::uint64_t{out_width} * sizeof(AxisTaps);
    if (filter == ResampleFilter::kBox || weights <= kExactAcrossBytes) bytes += weights;
  }
  return bytes;
}

bool Resampler::start(ResampleFilter filter, std::uint32_t pixel_bytes, const ScreenRect& crop,
                      std::uint16_t out_width, std::uint16_t out_height, SourceRows& source,
                      std::uint32_t column_first, std::uint32_t column_end) {
  assert(pixel_bytes >= 1 && pixel_bytes <= kMaxChannels);
  // The last start's work space goes before this one's is made, so the two are never held at
  // once (strips start one after another).
  release();
  filter_ = filter;
  source_ = &source;
  crop_ = crop;
  pixel_bytes_ = pixel_bytes;
  out_width_ = out_width;
  out_height_ = out_height;
  work_bytes_ = 0;
  if (crop.width == 0 || crop.height == 0 || out_width == 0 || out_height == 0) return false;
  if (column_end == 0) {
    column_first = 0;
    column_end = out_width;
  }
  assert(column_first < column_end && column_end <= out_width);
  assert(filter != ResampleFilter::kNearest || (column_first == 0 && column_end == out_width));
  column_first_ = column_first;
  column_end_ = column_end;
  source_first_ = 0;
  source_end_ = crop.width;
  row_values_ = (column_end_ - column_first_) * pixel_bytes_;

  out_.reset(new (std::nothrow) std::uint8_t[row_values_]);
  if (!out_) return false;
  work_bytes_ += row_values_;
  if (filter == ResampleFilter::kNearest) {
    vertical_ = Vertical::kPick;
    pick_column_.reset(new (std::nothrow) std::uint16_t[out_width_]);
    if (!pick_column_) return false;
    for (std::uint32_t x = 0; x < out_width_; ++x) {
      pick_column_[x] = static_cast<std::uint16_t>(nearest_source(x, out_width_, crop.width));
    }
    work_bytes_ += out_width_ * sizeof(std::uint16_t);
    restart();
    return true;
  }
  if (column_first_ > 0 || column_end_ < out_width_) {
    // The strip's taps reach from its first pixel's window to its last one's; a column more on
    // either side covers the taps worked out by phase, which may round the other way.
    const Span first = span_of(filter, column_first_, crop.width, out_width_);
    const Span last = span_of(filter, column_end_ - 1, crop.width, out_width_);
    source_first_ = first.first > 0 ? first.first - 1 : 0;
    source_first_ -= source_first_ % kChangeColumns;
    source_end_ = std::min<std::uint32_t>(crop.width, last.end + 1);
  }

  // Enlarging across, the rows are kept as they come, narrower than the output's, and resized
  // across as each output row leaves; else resized across first.
  down_first_ = crop.width < out_width_;
  phase_across_ = down_first_ && !exact_across_fits(filter, crop.width, out_width_);
  if (phase_across_) {
    if (!make_phase_across()) return false;
  } else if (down_first_) {
    if (!make_axis_weights(filter, crop.width, out_width_, across_)) return false;
    work_bytes_ += std::uint64_t{out_width_} * sizeof(AxisTaps) +
                   std::uint64_t{across_.weight_count} * sizeof(float);
  } else if (!make_fixed_across()) {
    return false;
  }
  // Down the picture each output row's weights are worked out as its window opens.
  const DownPlan plan = plan_down(filter, crop.height, out_height_);
  vertical_ = plan.accumulate ? Vertical::kAccumulate : Vertical::kWindow;
  row_slots_ = plan.slots;
  down_widest_ = plan.widest;
  const std::uint32_t widest = plan.widest;
  // The open rows' weights are kept while they take at most kDownWeightBytes; past that (a window
  // may span all 65535 rows of a tall screen) each is worked out as its source row passes, from
  // the sum kept that scales it: the same weight, without a sine for every source row and open
  // row where the table is small, as it is fitting a large screen into a display.
  const std::uint32_t opened = vertical_ == Vertical::kAccumulate ? row_slots_ : 1;
  down_stored_ = vertical_ == Vertical::kWindow ||
                 std::uint64_t{opened} * widest * sizeof(float) <= kDownWeightBytes;
  down_taps_.reset(new (std::nothrow) AxisTaps[opened]);
  down_sums_.reset(new (std::nothrow) double[opened]);
  if (down_stored_) down_weights_.reset(new (std::nothrow) float[std::size_t{opened} * widest]);
  if (!down_taps_ || !down_sums_ || (down_stored_ && !down_weights_)) return false;
  work_bytes_ += opened * (sizeof(AxisTaps) + sizeof(double));
  if (down_stored_) work_bytes_ += std::uint64_t{opened} * widest * sizeof(float);
  const std::uint32_t read = source_end_ - source_first_;
  kept_values_ = (down_first_ ? read : column_end_ - column_first_) * pixel_bytes_;
  rows_.reset(new (std::nothrow) float[std::size_t{row_slots_} * kept_values_]);
  across_row_.reset(new (std::nothrow) float[kept_values_]);
  last_source_.reset();
  if (!source.tells_changes()) {
    last_source_.reset(new (std::nothrow) std::uint8_t[read * pixel_bytes_]);
    if (!last_source_) return false;
    work_bytes_ += std::uint64_t{read} * pixel_bytes_;
  }
  const std::uint32_t spans = (read + kChangeColumns - 1) / kChangeColumns;
  changed_.reset(new (std::nothrow) ColumnSpan[spans]);
  if (!rows_ || !across_row_ || !changed_) return false;
  work_bytes_ +=
      (std::uint64_t{row_slots_} + 1) * kept_values_ * sizeof(float) + spans * sizeof(ColumnSpan);
  restart();
  return true;
}

// The weights across in 1/16384ths, each output pixel's summing to 16384 exactly (the rounding
// left over goes to its largest weight), so that a picture of one colour keeps it.
namespace {

// One output pixel's weights in 1/16384ths, summing to 16384 exactly (the rounding left over goes
// to its largest weight), padded with zeros to a multiple of 8 taps.
void to_fixed(const float* weights, std::uint32_t count, std::int16_t* fixed) {
  std::int32_t sum = 0;
  std::uint32_t largest = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    fixed[i] = static_cast<std::int16_t>(std::lround(weights[i] * (1 << kFixedBits)));
    sum += fixed[i];
    if (std::abs(weights[i]) > std::abs(weights[largest])) largest = i;
  }
  fixed[largest] = static_cast<std::int16_t>(fixed[largest] + ((1 << kFixedBits) - sum));
  for (std::uint32_t i = count; i < padded(count); ++i) fixed[i] = 0;
}

}  // namespace

bool Resampler::make_fixed_across() {
  const std::uint32_t in = crop_.width;
  // Whether the weights come from a table by phase is settled for the whole width, so that a
  // strip's pixels are the whole width's.
  std::uint64_t total = 0;
  std::uint64_t strip_total = 0;
  std::uint32_t widest = 0;
  for (std::uint32_t x = 0; x < out_width_; ++x) {
    const Span span = span_of(filter_, x, in, out_width_);
    total += padded(span.end - span.first);
    if (x >= column_first_ && x < column_end_) strip_total += padded(span.end - span.first);
    widest = std::max(widest, span.end - span.first);
  }
  const std::uint32_t columns = column_end_ - column_first_;
  plane_stride_ = padded(source_end_ - source_first_ + kTapsAtOnce);
  across_.taps.reset(new (std::nothrow) AxisTaps[columns]);
  planes_.reset(new (std::nothrow) std::uint8_t[std::size_t{plane_stride_} * pixel_bytes_]());
  // One output pixel's weights at a time, before they are turned into whole numbers.
  std::unique_ptr<float[]> weights(new (std::nothrow) float[widest]);
  if (!across_.taps || !planes_ || !weights) return false;
  work_bytes_ += columns * sizeof(AxisTaps) + std::uint64_t{plane_stride_} * pixel_bytes_;
  if (filter_ == ResampleFilter::kLanczos && total * sizeof(std::int16_t) > kExactAcrossBytes) {
    return make_phase_fixed(widest, weights.get());
  }
  fixed_weights_.reset(new (std::nothrow) std::int16_t[static_cast<std::size_t>(strip_total)]);
  if (!fixed_weights_) return false;
  work_bytes_ += strip_total * sizeof(std::int16_t);
  std::uint32_t offset = 0;
  for (std::uint32_t x = column_first_; x < column_end_; ++x) {
    const Span span = span_of(filter_, x, in, out_width_);
    const std::uint32_t count = span.end - span.first;
    pixel_weights(filter_, x, in, out_width_, span, weights.get());
    across_.taps[x - column_first_] = {span.first, count, offset};  // offset into fixed_weights_
    to_fixed(weights.get(), count, fixed_weights_.get() + offset);
    offset += padded(count);
  }
  return true;
}

// Lanczos shrinking across, for screens too wide for a table of each output pixel's own weights
// (past some 21000 pixels): an output pixel's weights depend only on where its window begins
// between two source pixels, so a table of them by that place, in steps of 1 / phases of a source
// pixel (fine enough for 1 / 2048 of an output pixel), serves every output pixel but the few at
// the picture's edges, whose windows are cut there and whose own weights follow the table.
bool Resampler::make_phase_fixed(std::uint32_t widest, float* weights) {
  const std::uint32_t in = crop_.width;
  const double scale = double(out_width_) / in;  // at most 1
  const double support = kLanczosLobes / scale;
  const auto phases =
      static_cast<std::uint32_t>(std::clamp(std::ceil(2048.0 * scale), 16.0, 2048.0));
  // A window beginning f of the way into source pixel first (f = k / phases) has its taps from
  // there to floor(f + 2 support), tap i at i + 1 - support - f from the output pixel's centre.
  auto phase_count = [&](std::uint32_t k) {
    return static_cast<std::uint32_t>(std::floor(double(k) / phases + 2.0 * support));
  };
  std::uint32_t stride = 0;
  for (std::uint32_t k = 0; k <= phases; ++k) stride = std::max(stride, padded(phase_count(k)));
  // Where output pixel x's window begins, and which row of the table it takes; false at an edge.
  auto place = [&](std::uint32_t x, std::int64_t& first, std::uint32_t& k) {
    const double begin = (x + 0.5) / scale - support + 0.5;
    const double whole = std::floor(begin);
    first = static_cast<std::int64_t>(whole);
    k = static_cast<std::uint32_t>(std::lround((begin - whole) * phases));
    return first >= 0 && first + phase_count(k) <= in;
  };
  std::uint64_t edges = 0;
  for (std::uint32_t x = column_first_; x < column_end_; ++x) {
    std::int64_t first = 0;
    std::uint32_t k = 0;
    if (!place(x, first, k)) ++edges;
  }
  const std::uint64_t total = std::uint64_t{phases + 1} * stride + edges * padded(widest);
  fixed_weights_.reset(new (std::nothrow) std::int16_t[static_cast<std::size_t>(total)]);
  if (!fixed_weights_) return false;
  work_bytes_ += total * sizeof(std::int16_t);
  std::unique_ptr<float[]> row(new (std::nothrow) float[stride]);
  if (!row) return false;
  for (std::uint32_t k = 0; k <= phases; ++k) {
    const std::uint32_t count = phase_count(k);
    const double f = double(k) / phases;
    double sum = 0.0;
    for (std::uint32_t i = 0; i < count; ++i) {
      row[i] = static_cast<float>(lanczos((i + 1.0 - support - f) * scale));
      sum += row[i];
    }
    for (std::uint32_t i = 0; i < count; ++i) row[i] = static_cast<float>(row[i] / sum);
    std::int16_t* fixed = fixed_weights_.get() + std::size_t{k} * stride;
    to_fixed(row.get(), count, fixed);
    for (std::uint32_t i = padded(count); i < stride; ++i) fixed[i] = 0;
  }
  std::uint64_t edge_offset = std::uint64_t{phases + 1} * stride;
  for (std::uint32_t x = column_first_; x < column_end_; ++x) {
    std::int64_t first = 0;
    std::uint32_t k = 0;
    AxisTaps& taps = across_.taps[x - column_first_];
    if (place(x, first, k)) {
      taps = {static_cast<std::uint32_t>(first), phase_count(k), k * stride};
      continue;
    }
    const Span span = span_of(filter_, x, in, out_width_);
    const std::uint32_t count = span.end - span.first;
    pixel_weights(filter_, x, in, out_width_, span, weights);
    taps = {span.first, count, static_cast<std::uint32_t>(edge_offset)};
    to_fixed(weights, count, fixed_weights_.get() + edge_offset);
    edge_offset += padded(widest);
  }
  return true;
}

// Lanczos enlarging across, for outputs too wide for a table of each pixel's weights: the
// weights of an output pixel whose centre lies frac of the way from one source pixel's centre to
// the next, for frac in steps of 1 / kPhases (kPhases + 1 of them, both ends included).
bool Resampler::make_phase_across() {
  phase_weights_.reset(new (std::nothrow) float[std::size_t{kPhases + 1} * kLanczosEnlargeTaps]);
  if (!phase_weights_) return false;
  work_bytes_ += std::uint64_t{kPhases + 1} * kLanczosEnlargeTaps * sizeof(float);
  for (std::uint32_t k = 0; k <= kPhases; ++k) {
    float* weights = phase_weights_.get() + std::size_t{k} * kLanczosEnlargeTaps;
    const double frac = double(k) / kPhases;
    double sum = 0.0;
    for (std::uint32_t i = 0; i < kLanczosEnlargeTaps; ++i) {
      weights[i] = static_cast<float>(lanczos(double(i) - 2.0 - frac));
      sum += weights[i];
    }
    for (std::uint32_t i = 0; i < kLanczosEnlargeTaps; ++i) {
      weights[i] = static_cast<float>(weights[i] / sum);
    }
  }
  return true;
}

// The taps across of output pixel x, from the table or worked out now (into scratch_taps_).
const float* Resampler::across_taps(std::uint32_t x, std::uint32_t& first, std::uint32_t& count) {
  if (!phase_across_) {
    const AxisTaps& taps = across_.taps[x];
    first = taps.first;
    count = taps.count;
    return across_.weights.get() + taps.offset;
  }
  if (filter_ == ResampleFilter::kBox) {
    // At most two source pixels under an output pixel narrower than them.
    const Span span = span_of(filter_, x, crop_.width, out_width_);
    pixel_weights(filter_, x, crop_.width, out_width_, span, scratch_taps_);
    first = span.first;
    count = span.end - span.first;
    return scratch_taps_;
  }
  // The centre of output pixel x lies at u = ((2x + 1) in - out) / (2 out) in the source, counted
  // from the first pixel's centre; its taps are the 6 pixels from floor(u) - 2.
  const std::int64_t in = crop_.width;
  const std::int64_t twice_out = 2 * std::int64_t{out_width_};
  const std::int64_t num = (2 * std::int64_t{x} + 1) * in - out_width_;
  const std::int64_t whole = floor_div(num, twice_out);
  const std::int64_t rest = num - whole * twice_out;  // 0 <= rest < 2 out
  const std::int64_t phase = (rest * kPhases + twice_out / 2) / twice_out;
  const float* weights = phase_weights_.get() + phase * kLanczosEnlargeTaps;
  const std::int64_t left = whole - 2;
  const std::int64_t right = left + kLanczosEnlargeTaps;
  if (left >= 0 && right <= in) {
    first = static_cast<std::uint32_t>(left);
    count = kLanczosEnlargeTaps;
    return weights;
  }
  // Cut off at the picture's edges, the weights left scaled back to a sum of 1.
  const std::int64_t from = std::max<std::int64_t>(left, 0);
  const std::int64_t to = std::min(right, in);
  double sum = 0.0;
  for (std::int64_t i = from; i < to; ++i) sum += weights[i - left];
  for (std::int64_t i = from; i < to; ++i) {
    scratch_taps_[i - from] = static_cast<float>(weights[i - left] / sum);
  }
  first = static_cast<std::uint32_t>(from);
  count = static_cast<std::uint32_t>(to - from);
  return scratch_taps_;
}

// Output row oy's taps down the picture, in slot: with its weights, or the sum that scales them.
void Resampler::open_down(std::uint32_t oy, std::uint32_t slot) {
  const Span span = span_of(filter_, oy, crop_.height, out_height_);
  down_taps_[slot] = {span.first, span.end - span.first, slot * down_widest_};
  if (down_stored_) {
    pixel_weights(filter_, oy, crop_.height, out_height_, span,
                  down_weights_.get() + std::size_t{slot} * down_widest_);
  } else {
    down_sums_[slot] = raw_sum(filter_, oy, crop_.height, out_height_, span);
  }
}

void Resampler::release() {
  across_ = AxisWeights();
  phase_weights_.reset();
  down_taps_.reset();
  down_weights_.reset();
  down_sums_.reset();
  pick_column_.reset();
  rows_.reset();
  across_row_.reset();
  fixed_weights_.reset();
  planes_.reset();
  last_source_.reset();
  changed_.reset();
  out_.reset();
  work_bytes_ = 0;
}

void Resampler::restart() {
  next_out_ = 0;
  opened_ = 0;
  next_source_ = 0;
  picked_ = -1;
  have_last_ = false;
}

const std::uint8_t* Resampler::next_row() {
  if (next_out_ >= out_height_) return nullptr;
  switch (vertical_) {
    case Vertical::kPick:
      return pick_row();
    case Vertical::kWindow:
      return window_row();
    case Vertical::kAccumulate:
      return accumulate_row();
  }
  return nullptr;
}

const std::uint8_t* Resampler::read_source(std::uint32_t y) {
  const std::uint8_t* row = source_->source_row(std::uint32_t{crop_.top} + y);
  const std::uint32_t first = std::uint32_t{crop_.left} + source_first_;
  assert(source_->first_column() <= first);
  return row == nullptr ? nullptr : row + (first - source_->first_column()) * pixel_bytes_;
}

const std::uint8_t* Resampler::pick_row() {
  const std::uint32_t y = nearest_source(next_out_, out_height_, crop_.height);
  if (std::int64_t{y} != picked_) {
    const std::uint8_t* source = read_source(y);
    if (source == nullptr) return nullptr;
    if (pixel_bytes_ == 1) {
      for (std::uint32_t x = 0; x < out_width_; ++x) out_[x] = source[pick_column_[x]];
    } else {
      for (std::uint32_t x = 0; x < out_width_; ++x) {
        std::memcpy(&out_[x * pixel_bytes_], source + pick_column_[x] * pixel_bytes_, pixel_bytes_);
      }
    }
    picked_ = y;
  }
  ++next_out_;
  return out_.get();
}

// The output pixels across whose taps see a column that changed since the row before (every one,
// for the first row): a row of a sparse screen differs from the last one only under the images
// it crosses, so the other output pixels keep the values they have.
void Resampler::resize_across(const std::uint8_t* source, float* out) {
  const std::uint32_t bytes = pixel_bytes_;
  const std::uint32_t from = source_first_;  // source holds the crop's columns from here
  for (std::uint32_t s = 0; s < changed_count_; ++s) {
    const ColumnSpan span = changed_[s];
    for (std::uint32_t c = 0; c < bytes; ++c) {
      std::uint8_t* plane = planes_.get() + std::uint64_t{c} * plane_stride_ - from;
      for (std::uint32_t x = span.first; x < span.end; ++x) {
        plane[x] = source[(x - from) * bytes + c];
      }
    }
  }
  constexpr float kUnit = 1.0f / (1 << kFixedBits);
  std::uint32_t s = 0;
  for (std::uint32_t x = column_first_; x < column_end_; ++x) {
    const AxisTaps& taps = across_.taps[x - column_first_];
    assert(taps.first >= from && taps.first + taps.count <= source_end_);
    // The taps' first and last columns only grow from one output pixel to the next.
    while (s < changed_count_ && changed_[s].end <= taps.first) ++s;
    if (s == changed_count_) break;
    if (changed_[s].first >= taps.first + taps.count) continue;
    const std::int16_t* weights = fixed_weights_.get() + taps.offset;
    const std::uint32_t count = padded(taps.count);
    float* pixel = out + (x - column_first_) * bytes;
    for (std::uint32_t c = 0; c < bytes; ++c) {
      const std::uint8_t* values =
          planes_.get() + std::uint64_t{c} * plane_stride_ + (taps.first - from);
      pixel[c] = static_cast<float>(fixed_dot(weights, values, count)) * kUnit;
    }
  }
}

// A source row as the rows down the picture keep it: resized across, or as it is. kept holds the
// row before's when note_changes found only some columns changed.
void Resampler::take_row(const std::uint8_t* source, float* kept) {
  if (!down_first_) {
    resize_across(source, kept);
    return;
  }
  for (std::uint32_t i = 0; i < kept_values_; ++i) kept[i] = source[i];
}

// An output row from its values down the picture: resized across now when the rows were kept
// as they came.
void Resampler::store(const float* values) {
  if (!down_first_) {
    for (std::uint32_t i = 0; i < row_values_; ++i) out_[i] = to_byte(values[i]);
    return;
  }
  const std::uint32_t bytes = pixel_bytes_;
  for (std::uint32_t x = column_first_; x < column_end_; ++x) {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    const float* weights = across_taps(x, first, count);
    assert(first >= source_first_ && first + count <= source_end_);
    const float* pixel = values + (first - source_first_) * bytes;
    std::uint8_t* made = out_.get() + (x - column_first_) * bytes;
    for (std::uint32_t c = 0; c < bytes; ++c) {
      float sum = 0.0f;
      for (std::uint32_t i = 0; i < count; ++i) sum += weights[i] * pixel[i * bytes + c];
      made[c] = to_byte(sum);
    }
  }
}

// Finds the stretches of columns in which the source row differs from the one taken before it,
// from what the source tells or by comparing it with last_source_ (which takes what changed),
// and keeps them in changed_. Whether any did (the first row after a start or restart changes
// every column).
bool Resampler::note_changes(const std::uint8_t* source) {
  // The columns read, from source_first_ (a stretch's first column) to source_end_.
  const std::uint32_t from = source_first_;
  const std::uint32_t to = source_end_;
  const std::uint32_t bytes = pixel_bytes_;
  std::uint8_t* last = last_source_.get();
  changed_count_ = 0;
  if (!have_last_) {
    if (last != nullptr) std::memcpy(last, source, std::size_t{to - from} * bytes);
    have_last_ = true;
    changed_[changed_count_++] = {from, to};
    return true;
  }
  if (source_->repeats_last_row()) return false;
  const std::uint8_t* told = last == nullptr ? source_->changed_stretches() : nullptr;
  if (last == nullptr && told == nullptr) {
    changed_[changed_count_++] = {from, to};  // a source that said it would tell, and did not
    return true;
  }
  for (std::uint32_t x = from, stretch = 0; x < to; x += kChangeColumns, ++stretch) {
    const std::uint32_t end = std::min(to, x + kChangeColumns);
    const std::size_t at = std::size_t{x - from} * bytes;
    const std::size_t length = std::size_t{end - x} * bytes;
    if (told != nullptr) {
      if (told[stretch] == 0) continue;
    } else {
      if (std::memcmp(source + at, last + at, length) == 0) continue;
      std::memcpy(last + at, source + at, length);
    }
    if (changed_count_ > 0 && changed_[changed_count_ - 1].end == x) {
      changed_[changed_count_ - 1].end = end;
    } else {
      changed_[changed_count_++] = {x, end};
    }
  }
  return changed_count_ > 0;
}

const std::uint8_t* Resampler::window_row() {
  open_down(next_out_, 0);
  const AxisTaps& taps = down_taps_[0];
  for (const std::uint32_t end = taps.first + taps.count; next_source_ < end; ++next_source_) {
    const std::uint8_t* source = read_source(next_source_);
    if (source == nullptr) return nullptr;
    float* slot = rows_.get() + std::uint64_t{next_source_ % row_slots_} * kept_values_;
    const bool first = !have_last_;
    const bool changed = note_changes(source);
    if (!first && (!changed || !down_first_)) {
      // The row before's result, kept whole when nothing changed and else brought up to date.
      const float* before =
          rows_.get() + std::uint64_t{(next_source_ - 1) % row_slots_} * kept_values_;
      if (before != slot) std::memcpy(slot, before, kept_values_ * sizeof(float));
    }
    if (changed) take_row(source, slot);
  }
  // The window's rows are the last ones read: the ring holds at least as many as any window.
  float* sum = across_row_.get();
  const float* weights = down_weights_.get() + taps.offset;
  for (std::uint32_t i = 0; i < taps.count; ++i) {
    const float* row = rows_.get() + std::uint64_t{(taps.first + i) % row_slots_} * kept_values_;
    const float w = weights[i];
    if (i == 0) {
      for (std::uint32_t v = 0; v < kept_values_; ++v) sum[v] = w * row[v];
    } else {
      for (std::uint32_t v = 0; v < kept_values_; ++v) sum[v] += w * row[v];
    }
  }
  store(sum);
  ++next_out_;
  return out_.get();
}

const std::uint8_t* Resampler::accumulate_row() {
  const std::uint32_t end = span_of(filter_, next_out_, crop_.height, out_height_).end;
  for (; next_source_ < end; ++next_source_) {
    const std::uint8_t* source = read_source(next_source_);
    if (source == nullptr) return nullptr;
    float* across = across_row_.get();  // still the row before's result
    if (note_changes(source)) take_row(source, across);
    // The output rows whose windows have begun by this source row are open; each opens with its
    // weights worked out, in the slot its sum takes.
    while (opened_ < out_height_ &&
           span_of(filter_, opened_, crop_.height, out_height_).first <= next_source_) {
      open_down(opened_, opened_ % row_slots_);
      ++opened_;
    }
    // Every open output row whose window holds the source row takes its share; a window's first
    // row starts its sum.
    for (std::uint32_t oy = next_out_; oy < opened_; ++oy) {
      const AxisTaps& open = down_taps_[oy % row_slots_];
      if (next_source_ - open.first >= open.count) continue;
      const float w =
          down_stored_
              ? down_weights_[open.offset + (next_source_ - open.first)]
              : scaled_weight(filter_,
                              raw_weight(filter_, oy, crop_.height, out_height_, next_source_),
                              down_sums_[oy % row_slots_]);
      float* sum = rows_.get() + std::uint64_t{oy % row_slots_} * kept_values_;
      if (next_source_ == open.first) {
        for (std::uint32_t v = 0; v < kept_values_; ++v) sum[v] = w * across[v];
      } else {
        for (std::uint32_t v = 0; v < kept_values_; ++v) sum[v] += w * across[v];
      }
    }
  }
  store(rows_.get() + std::uint64_t{next_out_ % row_slots_} * kept_values_);
  ++next_out_;
  return out_.get();
}

}  // namespace talvinor
