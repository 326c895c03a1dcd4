// Decoding only what shows: the images whose on-screen pixels are all painted again by later
// images are passed over unread, when the input is a regular file that a first pass can read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gif/gif_file.h"

namespace talvinor {

// Which cells of the screen, a grid of at most 256 x 256, a set of rectangles reaches. Cells are
// as wide and as high as makes the grid cover the screen; rectangles are clipped to the screen.
class CellGrid {
 public:
  CellGrid(std::uint16_t screen_width, std::uint16_t screen_height);

  // The cells that lie wholly inside the rectangle, and the cells it touches.
  void mark_inside(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                   std::uint32_t height);
  void mark_touched(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                    std::uint32_t height);
  // Whether every cell, or any cell, that the rectangle touches is marked. An empty rectangle
  // (nothing of it on the screen) touches no cell.
  bool all_touched_marked(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                          std::uint32_t height) const;
  bool any_touched_marked(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                          std::uint32_t height) const;

 private:
  struct Span {
    std::uint32_t first_col, end_col, first_row, end_row;  // cells first .. end - 1
    bool empty() const { return first_col >= end_col || first_row >= end_row; }
  };
  Span touched(std::uint32_t left, std::uint32_t top, std::uint32_t width,
               std::uint32_t height) const;
  void mark(const Span& span);

  static constexpr std::uint32_t kCells = 256;
  static constexpr std::uint32_t kWords = kCells / 64;
  std::uint32_t screen_width_, screen_height_;
  std::uint32_t cell_width_, cell_height_;
  std::uint64_t bits_[kCells][kWords] = {};
};

// Where the block walk paints again from: the first block after the screen descriptor and global
// table, through this many images, none passed over.
struct Repaint {
  std::uint64_t from;
  std::uint32_t images;
};

class SkipPlan {
 public:
  // Plans from the input's position, which must be the first block after the screen descriptor
  // and global table: a first pass finds every image's rectangle, and an image is passed over
  // when the cells it touches lie wholly inside later images. Plans nothing for an input that is
  // not a regular file, or that has more images than the plan holds.
  void make(GifReader* input);
  // The same for render mode, up to the image after which the walk stops (0 for the last). An
  // image is passed over only when every colour its code size lets it reach is in the global
  // table (global, nullptr when the input has none), so its colours add nothing to the output
  // table, and the cells it touches lie wholly inside later images that paint every pixel of
  // their rectangles and whose disposal does not give back what lay under them.
  void make_rendered(GifReader* input, std::uint32_t frame, const std::uint8_t* global);

  // For the block walk, once the next image's descriptor and table are read: whether to pass
  // over its data. Asked once for every image the walk paints, in order.
  bool pass_over_next(const GifReader* input);

  // After the walk decoded the image it was just told not to pass over, and whether that image
  // filled its rectangle. An image counted on to paint its whole rectangle may stop short (an early
  // end, a bad code size, the input's end); where it meets an image passed over, the canvas must be
  // painted again from the first image through this one without passing over any. From then on
  // the plan passes over nothing.
  std::optional<Repaint> repaint_after(const GifReader* input, bool filled);

  // After the block walk: painting again without passing over, if the walk met fewer images than
  // the first pass found (the file changed in between).
  std::optional<Repaint> repaint_at_end();

  // Whether the image pass_over_next is asked about next is the last one the first pass found, and
  // the plan passes over none, so that nothing paints the canvas after it, not even painting again.
  bool next_is_last_painted() const { return scanned_ && !active_ && next_ + 1 == images_found_; }
  // Whether next_is_last_painted can hold for some image, before the walk, and how many of the
  // screen's pixels the last image the first pass found covers.
  bool reaches_last_painted() const { return scanned_ && !active_; }
  std::uint64_t last_image_pixels() const { return last_pixels_; }

  // For tests: whether the plan passes over image `index` (0 for the first).
  bool passes_over(std::uint32_t index) const {
    return active_ && index < pass_over_.size() && pass_over_[index];
  }

 private:
  bool plan(GifReader* input, std::uint32_t frame, bool rendered, const std::uint8_t* global);

  std::optional<Repaint> stop_passing_over();

  bool active_ = false;
  bool scanned_ = false;            // the first pass read the whole block structure
  std::uint32_t images_found_ = 0;  // the images it found that the walk paints
  std::uint64_t last_pixels_ = 0;   // the screen's pixels that the last of them covers
  std::uint64_t first_block_ = 0;
  std::vector<bool> pass_over_;
  std::uint32_t next_ = 0;          // index of the image pass_over_next is asked about next
  std::uint32_t passed_count_ = 0;  // images passed over so far
  std::optional<CellGrid> passed_;  // the cells they touch
};

}  // namespace talvinor
