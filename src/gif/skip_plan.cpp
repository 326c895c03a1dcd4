#include "gif/skip_plan.h"

#include <algorithm>

#include "gif/gif_format.h"
#include "gif/image_scan.h"
#include "platform/platform.h"

namespace talvinor {
namespace {

// Images a plan holds: 384 KB of rectangles while it is made. A file with more is decoded whole.
constexpr std::size_t kMaxPlannedImages = 32768;

// Bits first .. end - 1 of a 64-bit word's share of a row of cells.
std::uint64_t word_mask(std::uint32_t word, std::uint32_t first, std::uint32_t end) {
  const std::uint32_t lo = std::max(first, word * 64);
  const std::uint32_t hi = std::min(end, word * 64 + 64);
  if (lo >= hi) return 0;
  const std::uint64_t upto_hi =
      hi - word * 64 == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (hi - word * 64)) - 1;
  return upto_hi & ~((std::uint64_t{1} << (lo - word * 64)) - 1);
}

// The part of a descriptor's rectangle on the screen, as left, top, width, height.
struct OnScreen {
  std::uint32_t left, top, width, height;
};

}  // namespace

CellGrid::CellGrid(std::uint16_t screen_width, std::uint16_t screen_height)
    : screen_width_(screen_width),
      screen_height_(screen_height),
      cell_width_(std::max<std::uint32_t>(1, (screen_width + kCells - 1) / kCells)),
      cell_height_(std::max<std::uint32_t>(1, (screen_height + kCells - 1) / kCells)) {}

CellGrid::Span CellGrid::touched(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                                 std::uint32_t height) const {
  const std::uint32_t right = std::min(left + width, screen_width_);
  const std::uint32_t bottom = std::min(top + height, screen_height_);
  if (left >= right || top >= bottom) return {0, 0, 0, 0};
  return {left / cell_width_, (right - 1) / cell_width_ + 1, top / cell_height_,
          (bottom - 1) / cell_height_ + 1};
}

void CellGrid::mark(const Span& span) {
  for (std::uint32_t row = span.first_row; row < span.end_row; ++row) {
    for (std::uint32_t word = 0; word < kWords; ++word) {
      bits_[row][word] |= word_mask(word, span.first_col, span.end_col);
    }
  }
}

void CellGrid::mark_inside(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                           std::uint32_t height) {
  const std::uint32_t right = std::min(left + width, screen_width_);
  const std::uint32_t bottom = std::min(top + height, screen_height_);
  if (left >= right || top >= bottom) return;
  // A cell is inside when it starts at or after the rectangle's edge and ends at or before the
  // other; the last cell of a row or column ends at the screen's edge.
  const std::uint32_t cols = (screen_width_ + cell_width_ - 1) / cell_width_;
  const std::uint32_t rows = (screen_height_ + cell_height_ - 1) / cell_height_;
  mark({(left + cell_width_ - 1) / cell_width_, right == screen_width_ ? cols : right / cell_width_,
        (top + cell_height_ - 1) / cell_height_,
        bottom == screen_height_ ? rows : bottom / cell_height_});
}

void CellGrid::mark_touched(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                            std::uint32_t height) {
  const Span span = touched(left, top, width, height);
  if (!span.empty()) mark(span);
}

bool CellGrid::all_touched_marked(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                                  std::uint32_t height) const {
  const Span span = touched(left, top, width, height);
  for (std::uint32_t row = span.first_row; row < span.end_row; ++row) {
    for (std::uint32_t word = 0; word < kWords; ++word) {
      const std::uint64_t want = word_mask(word, span.first_col, span.end_col);
      if ((bits_[row][word] & want) != want) return false;
    }
  }
  return true;
}

bool CellGrid::any_touched_marked(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                                  std::uint32_t height) const {
  const Span span = touched(left, top, width, height);
  for (std::uint32_t row = span.first_row; row < span.end_row; ++row) {
    for (std::uint32_t word = 0; word < kWords; ++word) {
      if ((bits_[row][word] & word_mask(word, span.first_col, span.end_col)) != 0) return true;
    }
  }
  return false;
}

void SkipPlan::make(GifReader* input) { active_ = plan(input, 0, false, nullptr); }

void SkipPlan::make_rendered(GifReader* input, std::uint32_t frame, const std::uint8_t* global) {
  active_ = plan(input, frame, true, input->has_global_table != 0 ? global : nullptr);
}

bool SkipPlan::plan(GifReader* input, std::uint32_t frame, bool rendered,
                    const std::uint8_t* global) {
  if (!platform::is_regular_file(input->stream) ||
      !platform::stream_offset(input->stream, first_block_)) {
    return false;
  }
  std::vector<ImageRect> images;
  if (!scan_images(input->stream, first_block_, kMaxPlannedImages, images, global,
                   global != nullptr ? input->global_count : 0)) {
    return false;
  }
  // An index past the end of a local table shows black.
  bool black_held = false;
  for (std::uint32_t i = 0; global != nullptr && i < input->global_count; ++i) {
    black_held = black_held || color_at(global, i) == 0;
  }
  // Render mode's walk stops after the frame's image: later ones paint nothing.
  if (rendered && frame != 0 && images.size() > frame) images.resize(frame);
  scanned_ = true;
  images_found_ = static_cast<std::uint32_t>(images.size());
  last_pixels_ = 0;
  if (!images.empty()) {
    const ImageRect& last = images.back();
    const std::uint32_t columns =
        last.left >= input->screen_width
            ? 0
            : std::min<std::uint32_t>(last.width, input->screen_width - last.left);
    const std::uint32_t rows =
        last.top >= input->screen_height
            ? 0
            : std::min<std::uint32_t>(last.height, input->screen_height - last.top);
    last_pixels_ = std::uint64_t{columns} * rows;
  }

  // From the last image back: an image is passed over when every cell it touches lies wholly
  // inside some later image that is decoded. (Inside an image passed over, every cell is inside a
  // later one already.) An image with nothing on the screen is always passed over.
  CellGrid painted(input->screen_width, input->screen_height);
  pass_over_.assign(images.size(), false);
  bool any = false;
  for (std::size_t i = images.size(); i-- > 0;) {
    const ImageRect& r = images[i];
    if (!rendered) {
      if (painted.all_touched_marked(r.left, r.top, r.width, r.height)) {
        pass_over_[i] = true;
        any = true;
      } else {
        painted.mark_inside(r.left, r.top, r.width, r.height);
      }
      continue;
    }
    // Render mode. When every index the code size allows shows a colour the global table holds,
    // the image places no colour in the output table and approximates none, so passing over it
    // changes nothing but the pixels that later images paint again. Its disposal still runs.
    const bool sized = r.code_size >= 2 && r.code_size <= 8;
    const bool plain =
        sized && (r.local_table
                      ? r.local_colors_held && ((1u << r.code_size) <= r.local_count || black_held)
                      : input->has_global_table != 0 && (1u << r.code_size) <= input->global_count);
    if (plain && painted.all_touched_marked(r.left, r.top, r.width, r.height)) {
      pass_over_[i] = true;
      any = true;
      continue;
    }
    // A cover paints every pixel of its rectangle: no transparent index. Disposal 3 gives back
    // what lay under it before the next image, so it covers nothing, unless no image follows.
    const bool covers = !r.transparent && (r.disposal != 3 || i + 1 == images.size());
    if (covers) painted.mark_inside(r.left, r.top, r.width, r.height);
  }
  if (!any) return false;
  passed_.emplace(input->screen_width, input->screen_height);
  return true;
}

bool SkipPlan::pass_over_next(const GifReader* input) {
  if (!passes_over(next_++)) return false;
  ++passed_count_;
  passed_->mark_touched(input->image_left, input->image_top, input->image_width,
                        input->image_height);
  return true;
}

std::optional<Repaint> SkipPlan::repaint_after(const GifReader* input, bool filled) {
  if (!active_ || passed_count_ == 0 || filled ||
      !passed_->any_touched_marked(input->image_left, input->image_top, input->image_width,
                                   input->image_height)) {
    return std::nullopt;
  }
  return stop_passing_over();
}

std::optional<Repaint> SkipPlan::repaint_at_end() {
  if (!active_ || passed_count_ == 0 || next_ >= pass_over_.size()) return std::nullopt;
  return stop_passing_over();
}

std::optional<Repaint> SkipPlan::stop_passing_over() {
  active_ = false;
  return Repaint{first_block_, next_};
}

}  // namespace talvinor
