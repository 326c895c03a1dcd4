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
// The stretch of columns compared at once to find those that changed from one row to the next.
constexpr std::uint32_t kChangeColumns = 64;
constexpr std::uint32_t kTapsAtOnce = 8;

std::uint32_t padded(std::uint32_t taps) {
  return (taps + kTapsAtOnce - 1) / kTapsAtOnce * kTapsAtOnce;
}

// The sum of weights[i] * values[i] over taps (a multiple of 8), in whole numbers: the same sum
// with or without the vector unit.
std::int32_t fixed_dot(const std::int16_t* weights, const std::int16_t* values,
                       std::uint32_t taps) {
#if defined(__SSE2__)
  __m128i sums = _mm_setzero_si128();
  for (std::uint32_t i = 0; i < taps; i += kTapsAtOnce) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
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

  const double scale = double(out_size) / in_size;
  const double shrink = std::min(scale, 1.0);
  std::uint32_t offset = 0;
  for (std::uint32_t at = 0; at < out_size; ++at) {
    const Span span = span_of(filter, at, in_size, out_size);
    AxisTaps& taps = axis.taps[at];
    taps = {span.first, span.end - span.first, offset};
    float* weights = axis.weights.get() + offset;
    if (filter == ResampleFilter::kBox) {
      // The share of the output pixel's area each source pixel covers: these sum to 1.
      const std::uint64_t from = std::uint64_t{at} * in_size;
      const std::uint64_t to = from + in_size;
      for (std::uint32_t i = 0; i < taps.count; ++i) {
        const std::uint64_t pixel = std::uint64_t{span.first + i} * out_size;
        const std::uint64_t covered = std::min(to, pixel + out_size) - std::max(from, pixel);
        weights[i] = static_cast<float>(double(covered) / in_size);
      }
    } else {
      // Cut off at the picture's edges, so the weights left are scaled back to a sum of 1.
      const double center = (at + 0.5) / scale;
      double sum = 0.0;
      for (std::uint32_t i = 0; i < taps.count; ++i) {
        weights[i] = static_cast<float>(lanczos((span.first + i + 0.5 - center) * shrink));
        sum += weights[i];
      }
      for (std::uint32_t i = 0; i < taps.count; ++i) {
        weights[i] = static_cast<float>(weights[i] / sum);
      }
    }
    axis.widest = std::max(axis.widest, taps.count);
    offset += taps.count;
  }
  return true;
}

Resampler::Resampler() = default;
Resampler::~Resampler() = default;

bool Resampler::start(ResampleFilter filter, std::uint32_t pixel_bytes, const ScreenRect& crop,
                      std::uint16_t out_width, std::uint16_t out_height, SourceRows& source) {
  assert(pixel_bytes >= 1 && pixel_bytes <= kMaxChannels);
  filter_ = filter;
  source_ = &source;
  crop_ = crop;
  pixel_bytes_ = pixel_bytes;
  out_width_ = out_width;
  out_height_ = out_height;
  row_values_ = out_width_ * pixel_bytes_;
  work_bytes_ = 0;
  if (crop.width == 0 || crop.height == 0 || out_width == 0 || out_height == 0) return false;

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

  if (!make_axis_weights(filter, crop.width, out_width_, across_) ||
      !make_axis_weights(filter, crop.height, out_height_, down_)) {
    return false;
  }
  work_bytes_ += (std::uint64_t{out_width_} + out_height_) * sizeof(AxisTaps) +
                 (std::uint64_t{across_.weight_count} + down_.weight_count) * sizeof(float);
  // Rows a source row is summed into at once, when the output rows are summed as the source
  // passes: the output rows from oy on whose windows have begun by the time oy's has ended.
  std::uint32_t open = 0;
  std::uint32_t later = 0;
  for (std::uint32_t oy = 0; oy < out_height_; ++oy) {
    const std::uint32_t end = down_.taps[oy].first + down_.taps[oy].count;
    later = std::max(later, oy);
    while (later < out_height_ && down_.taps[later].first < end) ++later;
    open = std::max(open, later - oy);
  }
  // Keep whichever is fewer rows: the source window (enlarging) or the open output rows
  // (shrinking, where a window may span thousands of source rows).
  if (open < down_.widest) {
    vertical_ = Vertical::kAccumulate;
    row_slots_ = open;
  } else {
    vertical_ = Vertical::kWindow;
    row_slots_ = down_.widest;
  }
  // Enlarging across, the rows are kept as they come, narrower than the output's, and resized
  // across as each output row leaves; else resized across first.
  down_first_ = crop.width < out_width_;
  kept_values_ = (down_first_ ? std::uint32_t{crop.width} : out_width_) * pixel_bytes_;
  rows_.reset(new (std::nothrow) float[std::size_t{row_slots_} * kept_values_]);
  across_row_.reset(new (std::nothrow) float[kept_values_]);
  last_source_.reset(new (std::nothrow) std::uint8_t[std::uint32_t{crop.width} * pixel_bytes_]);
  const std::uint32_t spans = (std::uint32_t{crop.width} + kChangeColumns - 1) / kChangeColumns;
  changed_.reset(new (std::nothrow) ColumnSpan[spans]);
  if (!rows_ || !across_row_ || !last_source_ || !changed_) return false;
  work_bytes_ += (std::uint64_t{row_slots_} + 1) * kept_values_ * sizeof(float) +
                 std::uint64_t{crop.width} * pixel_bytes_ + spans * sizeof(ColumnSpan);
  if (!down_first_) {
    if (!make_fixed_across()) return false;
    // The pass across works from the whole-number weights alone.
    work_bytes_ -= std::uint64_t{across_.weight_count} * sizeof(float);
    across_.weights.reset();
  }
  restart();
  return true;
}

// The weights across in 1/16384ths, each output pixel's summing to 16384 exactly (the rounding
// left over goes to its largest weight), so that a picture of one colour keeps it.
bool Resampler::make_fixed_across() {
  std::uint64_t total = 0;
  for (std::uint32_t x = 0; x < out_width_; ++x) total += padded(across_.taps[x].count);
  plane_stride_ = padded(crop_.width + kTapsAtOnce);
  fixed_weights_.reset(new (std::nothrow) std::int16_t[static_cast<std::size_t>(total)]);
  fixed_offset_.reset(new (std::nothrow) std::uint32_t[out_width_]);
  planes_.reset(new (std::nothrow) std::int16_t[std::size_t{plane_stride_} * pixel_bytes_]());
  if (!fixed_weights_ || !fixed_offset_ || !planes_) return false;
  work_bytes_ += total * sizeof(std::int16_t) + out_width_ * sizeof(std::uint32_t) +
                 std::uint64_t{plane_stride_} * pixel_bytes_ * sizeof(std::int16_t);
  std::uint32_t offset = 0;
  for (std::uint32_t x = 0; x < out_width_; ++x) {
    const AxisTaps& taps = across_.taps[x];
    const float* weights = across_.weights.get() + taps.offset;
    std::int16_t* fixed = fixed_weights_.get() + offset;
    std::int32_t sum = 0;
    std::uint32_t largest = 0;
    for (std::uint32_t i = 0; i < taps.count; ++i) {
      fixed[i] = static_cast<std::int16_t>(std::lround(weights[i] * (1 << kFixedBits)));
      sum += fixed[i];
      if (std::abs(weights[i]) > std::abs(weights[largest])) largest = i;
    }
    fixed[largest] = static_cast<std::int16_t>(fixed[largest] + ((1 << kFixedBits) - sum));
    for (std::uint32_t i = taps.count; i < padded(taps.count); ++i) fixed[i] = 0;
    fixed_offset_[x] = offset;
    offset += padded(taps.count);
  }
  return true;
}

void Resampler::restart() {
  next_out_ = 0;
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
  return row == nullptr ? nullptr : row + std::uint32_t{crop_.left} * pixel_bytes_;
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
void Resampler::resize_across(float* out) {
  const std::uint32_t bytes = pixel_bytes_;
  const std::uint8_t* source = last_source_.get();  // the row just taken
  for (std::uint32_t s = 0; s < changed_count_; ++s) {
    const ColumnSpan span = changed_[s];
    for (std::uint32_t c = 0; c < bytes; ++c) {
      std::int16_t* plane = planes_.get() + std::uint64_t{c} * plane_stride_;
      for (std::uint32_t x = span.first; x < span.end; ++x) plane[x] = source[x * bytes + c];
    }
  }
  constexpr float kUnit = 1.0f / (1 << kFixedBits);
  std::uint32_t s = 0;
  for (std::uint32_t x = 0; x < out_width_; ++x) {
    const AxisTaps& taps = across_.taps[x];
    // The taps' first and last columns only grow from one output pixel to the next.
    while (s < changed_count_ && changed_[s].end <= taps.first) ++s;
    if (s == changed_count_) break;
    if (changed_[s].first >= taps.first + taps.count) continue;
    const std::int16_t* weights = fixed_weights_.get() + fixed_offset_[x];
    const std::uint32_t count = padded(taps.count);
    for (std::uint32_t c = 0; c < bytes; ++c) {
      const std::int16_t* values = planes_.get() + std::uint64_t{c} * plane_stride_ + taps.first;
      out[x * bytes + c] = static_cast<float>(fixed_dot(weights, values, count)) * kUnit;
    }
  }
}

// A source row as the rows down the picture keep it: resized across, or as it is. kept holds the
// row before's when note_changes found only some columns changed.
void Resampler::take_row(const std::uint8_t* source, float* kept) {
  if (!down_first_) {
    resize_across(kept);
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
  for (std::uint32_t x = 0; x < out_width_; ++x) {
    const AxisTaps& taps = across_.taps[x];
    const float* weights = across_.weights.get() + taps.offset;
    const float* pixel = values + taps.first * bytes;
    for (std::uint32_t c = 0; c < bytes; ++c) {
      float sum = 0.0f;
      for (std::uint32_t i = 0; i < taps.count; ++i) sum += weights[i] * pixel[i * bytes + c];
      out_[x * bytes + c] = to_byte(sum);
    }
  }
}

// Compares the source row with the one taken before it, a stretch of columns at a time, and keeps
// what changed: the spans in changed_ and their pixels in last_source_. Whether any did (the
// first row after a start or restart changes every column).
bool Resampler::note_changes(const std::uint8_t* source) {
  const std::uint32_t width = crop_.width;
  const std::uint32_t bytes = pixel_bytes_;
  std::uint8_t* last = last_source_.get();
  changed_count_ = 0;
  if (!have_last_) {
    std::memcpy(last, source, std::size_t{width} * bytes);
    have_last_ = true;
    changed_[changed_count_++] = {0, width};
    return true;
  }
  if (source_->repeats_last_row()) return false;
  for (std::uint32_t x = 0; x < width; x += kChangeColumns) {
    const std::uint32_t end = std::min(width, x + kChangeColumns);
    const std::size_t at = std::size_t{x} * bytes;
    const std::size_t length = std::size_t{end - x} * bytes;
    if (std::memcmp(source + at, last + at, length) == 0) continue;
    std::memcpy(last + at, source + at, length);
    if (changed_count_ > 0 && changed_[changed_count_ - 1].end == x) {
      changed_[changed_count_ - 1].end = end;
    } else {
      changed_[changed_count_++] = {x, end};
    }
  }
  return changed_count_ > 0;
}

const std::uint8_t* Resampler::window_row() {
  const AxisTaps& taps = down_.taps[next_out_];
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
  const float* weights = down_.weights.get() + taps.offset;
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
  const AxisTaps& taps = down_.taps[next_out_];
  for (const std::uint32_t end = taps.first + taps.count; next_source_ < end; ++next_source_) {
    const std::uint8_t* source = read_source(next_source_);
    if (source == nullptr) return nullptr;
    float* across = across_row_.get();  // still the row before's result
    if (note_changes(source)) take_row(source, across);
    // Every output row from this one on whose window holds the source row takes its share; a
    // window's first row starts its sum.
    for (std::uint32_t oy = next_out_; oy < out_height_; ++oy) {
      const AxisTaps& open = down_.taps[oy];
      if (open.first > next_source_) break;
      if (next_source_ - open.first >= open.count) continue;
      const float w = down_.weights[open.offset + (next_source_ - open.first)];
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
