#include "decode/lzw_decoder.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "canvas/canvas.h"
#include "common/work_tables.h"
#include "decode/code_reader.h"
#include "gif/block_reader.h"
#include "platform/platform.h"

namespace talvinor {
namespace {

constexpr std::uint16_t kPassStartRow[5] = {0, 4, 2, 1, 0};
constexpr std::uint16_t kPassRowStep[5] = {8, 8, 4, 2, 1};
constexpr std::uint16_t kPlainPass = 4;
constexpr std::uint16_t kMaxCodeSize = 12;
// Strings this short are written with one store of this many bytes from a copy of their pixels,
// held in a 64-bit word first pixel lowest: so the word's bytes in memory are the pixels in order.
constexpr std::uint32_t kShortRun = 8;
static_assert(std::endian::native == std::endian::little);

// In render mode an image row is decoded here and composed into the canvas once it is complete:
// the widest row, and room for a short-run store at its end.
std::uint8_t g_image_row[kRowBufferBytes + kShortRun];

// Where the next pixel of the image goes. Pixels are placed a run at a time: a run never crosses
// the end of an image row, and only the part of it that lies on the screen is copied.
//
// kCompose is render mode: rows are decoded into g_image_row and composed into the canvas through
// the pixel map when complete. Without it (the designed conversion) pixels go straight into the
// canvas row, and that loop is compiled apart so that it pays nothing for render mode.
template <bool kCompose>
class Placement {
 public:
  Placement(const GifReader* file, DecodeTables* tables, PixelMap* map)
      : tables_(tables), map_(map), width_(file->image_width), height_(file->image_height) {
    tables_->column = 0;
    tables_->row = 0;
    tables_->pass = file->interlaced != 0 ? 0 : kPlainPass;
    tables_->image_done = width_ == 0 || height_ == 0 ? 1 : 0;
    if (tables_->image_done == 0) row_ = row_for(0);
  }

  bool done() const { return tables_->image_done != 0; }

  // The spot where a run of n pixels can be written straight into the canvas, or nullptr when the
  // run reaches past the screen's edge, the row's end, or a row off the screen.
  std::uint8_t* direct(std::uint32_t n) const {
    if (row_ == nullptr || tables_->column + n > canvas.span_width) return nullptr;
    return row_ + tables_->column;
  }

  // When the data ends before the image is complete: the row being filled gets back, behind its
  // last pixel, the bytes that a short-run store may have overwritten; in render mode its pixels
  // so far are composed.
  void cut_short() const {
    if (row_ == nullptr) return;
    if constexpr (kCompose) {
      canvas_compose_row(tables_->row, row_, tables_->column, *map_);
    } else {
      canvas_restore_span(tables_->row, tables_->column, tables_->column + kShortRun - 1u);
    }
  }

  // After n pixels were written at direct().
  void advance_direct(std::uint32_t n) {
    tables_->column = static_cast<std::uint16_t>(tables_->column + n);
    if (tables_->column == width_) next_row();
  }

  // Whether the n pixels just written directly are still in the row being filled.
  bool same_row_after(std::uint32_t n) const { return row_ != nullptr && tables_->column >= n; }

  void put_run(const std::uint8_t* pixels, std::uint32_t n) {
    while (n > 0 && tables_->image_done == 0) {
      const std::uint32_t column = tables_->column;
      const std::uint32_t take = std::min<std::uint32_t>(n, width_ - column);
      if (row_ != nullptr && column < canvas.span_width) {
        std::memcpy(row_ + column, pixels,
                    std::min<std::uint32_t>(take, canvas.span_width - column));
      }
      pixels += take;
      n -= take;
      tables_->column = static_cast<std::uint16_t>(column + take);
      if (tables_->column == width_) next_row();
    }
  }

 private:
  std::uint8_t* row_for(std::uint16_t y) const {
    if constexpr (kCompose) {
      const bool on_screen =
          std::uint32_t{y} + canvas.area_top < canvas.screen_height && canvas.span_width > 0;
      return on_screen ? g_image_row : nullptr;
    } else {
      return canvas_paint_row(y);
    }
  }

  void next_row() {
    if constexpr (kCompose) {
      if (row_ != nullptr) canvas_compose_row(tables_->row, row_, width_, *map_);
    }
    tables_->column = 0;
    std::uint32_t next =
        std::uint32_t{tables_->row} + kPassRowStep[tables_->pass];  // no 16-bit wrap
    if (next >= height_) {
      if (tables_->pass == kPlainPass) {
        finish();
        return;
      }
      do {
        ++tables_->pass;
      } while (tables_->pass < kPlainPass && kPassStartRow[tables_->pass] >= height_);
      if (tables_->pass == kPlainPass) {
        finish();
        return;
      }
      next = kPassStartRow[tables_->pass];
    }
    tables_->row = static_cast<std::uint16_t>(next);
    row_ = row_for(tables_->row);
  }

  // Every pixel of the image has its place: the rest of the data is decoded and dropped.
  void finish() {
    tables_->image_done = 1;
    row_ = nullptr;
  }

  DecodeTables* tables_;
  PixelMap* map_;                // render mode's colours; unused in the designed conversion
  std::uint8_t* row_ = nullptr;  // where the current image row goes; nullptr when off the screen
  std::uint32_t width_;
  std::uint32_t height_;
};

// Decodes the image's data onto the canvas after its minimum code size byte; the result of
// gif_decode_image.
template <typename Place>
int decode_data(GifReader* file, DecodeTables* tables, Place& place, std::uint16_t min_code_size) {
  const auto init_code_size = static_cast<std::uint16_t>(min_code_size + 1);
  const auto clear_code = static_cast<std::uint16_t>(1u << min_code_size);
  const auto end_code = static_cast<std::uint16_t>(clear_code + 1);
  tables->end_code = end_code;

  // String lengths by code, so that a string can be written straight into the canvas row from its
  // last pixel back to its first; 0 for the clear and end codes.
  std::uint16_t length[kMaxCodes];
  // By code, the first kShortRun pixels of its string, the first in the low byte, and zeros behind
  // a shorter string's last pixel.
  std::uint64_t head[kMaxCodes];
  for (std::uint32_t root = 0; root < clear_code; ++root) {
    length[root] = 1;
    head[root] = root;
  }
  length[clear_code] = 0;
  length[end_code] = 0;
  // A string expanded here, last pixel at the end, when it cannot go straight into the row. No
  // string is longer than the table has entries, so this cannot overrun.
  std::uint8_t stack[kMaxCodes];

  std::uint32_t next_code = 0;
  std::uint32_t code_limit = 0;
  std::uint16_t old_code = 0;
  std::uint32_t old_len = 0;
  std::uint8_t first_char = 0;
  const std::uint8_t* old_at =
      nullptr;  // where the previous code's string lies in the row, if it does
  // The data is read as though it began with a clear code, as every standard decoder reads it.
  bool after_clear = true;
  auto reset = [&] {
    tables->code_size = init_code_size;
    next_code = clear_code + 2u;
    code_limit = 1u << init_code_size;
    tables->code_mask = static_cast<std::uint16_t>(code_limit - 1);
    after_clear = true;
  };
  reset();
  // The entry each code after the first defines: the previous string and the first pixel of this
  // one. A full table stays as it is until the next clear code; its codes stay 12 bits wide.
  auto define_entry = [&] {
    if (next_code >= kMaxCodes) return;
    tables->prefix[next_code] = old_code;
    tables->suffix[next_code] = first_char;
    length[next_code] = static_cast<std::uint16_t>(old_len + 1);
    head[next_code] = old_len < kShortRun
                          ? head[old_code] | std::uint64_t{first_char} << (8 * old_len)
                          : head[old_code];
    ++next_code;
    if (next_code == code_limit && tables->code_size < kMaxCodeSize) {
      ++tables->code_size;
      code_limit <<= 1;
      tables->code_mask = static_cast<std::uint16_t>(code_limit - 1);
    }
  };

  for (;;) {
    std::uint16_t code = read_code(file, tables);
    const std::uint32_t known_len = code < next_code ? length[code] : 0;
    std::uint8_t* short_at = nullptr;
    if (known_len - 1 < kShortRun && !after_clear &&
        (short_at = place.direct(kShortRun)) != nullptr) {
      // Most strings of a detailed image are this short: one load and one store, no chain walk.
      // The bytes behind the string are overwritten by the pixels that follow it in the row;
      // restore_tail() gives them back if the data ends first.
      std::memcpy(short_at, &head[code], kShortRun);
      first_char = static_cast<std::uint8_t>(head[code]);
      place.advance_direct(known_len);
      old_at = place.same_row_after(known_len) ? short_at : nullptr;
      define_entry();
      old_code = code;
      old_len = known_len;
      continue;
    }
    if (code == end_code) return 0;
    if (code == clear_code) {
      reset();
      continue;
    }
    if (after_clear) {
      // No entry is made for the first code after a clear; one that is not a root stands for 0.
      after_clear = false;
      if (code >= next_code) code = 0;
      old_code = code;
      old_len = 1;
      first_char = static_cast<std::uint8_t>(code);
      place.put_run(&first_char, 1);
      old_at = nullptr;
      continue;
    }

    // The roots are exactly the codes below the clear code; the entries start above the end code.
    std::uint32_t len = 0;
    std::uint16_t walk = code;
    bool repeat_first =
        false;  // the code is the entry this step defines: old string + its first pixel
    if (code < next_code) {
      len = known_len;
    } else if (code == next_code) {
      len = old_len + 1;
      walk = old_code;
      repeat_first = true;
    } else {
      return -1;
    }

    std::uint8_t* out = place.done() ? nullptr : place.direct(len);
    const bool direct = out != nullptr;
    if (direct && repeat_first && old_at != nullptr) {
      // The previous string lies just before, in this row: copy it rather than walk its chain.
      // This is how runs of one colour arrive, each code one pixel longer than the last.
      std::memcpy(out, old_at, old_len);
      out[old_len] = first_char;
    } else {
      if (!direct) out = stack;
      std::uint8_t* at = out + len - 1;
      if (repeat_first) *at-- = first_char;
      while (walk > end_code) {
        *at-- = tables->suffix[walk];
        walk = tables->prefix[walk];
      }
      *at = static_cast<std::uint8_t>(walk);
      first_char = static_cast<std::uint8_t>(walk);
    }
    if (direct) {
      place.advance_direct(len);
      old_at = place.same_row_after(len) ? out : nullptr;
    } else {
      place.put_run(stack, len);
      old_at = nullptr;
    }
    define_entry();
    old_code = code;
    old_len = len;
  }
}

// Decodes the data after the minimum code size byte through the placement of the mode.
template <bool kCompose>
DecodeResult decode_placed(GifReader* file, PixelMap* map, std::uint16_t min_code_size) {
  Placement<kCompose> place(file, file->tables, map);
  const DecodeOutcome outcome = decode_data(file, file->tables, place, min_code_size) == 0
                                    ? DecodeOutcome::kEnded
                                    : DecodeOutcome::kStoppedEarly;
  if (!place.done()) place.cut_short();
  return {outcome, place.done()};
}

}  // namespace

DecodeResult gif_decode_image(GifReader* file, PixelMap* map) {
  DecodeTables* const tables = file->tables;
  std::memset(tables->suffix, 0, sizeof tables->suffix);
  std::memset(tables->prefix, 0, sizeof tables->prefix);
  tables->data_ended = 0;
  file->block_len = 0;
  file->byte_pos = 0;
  file->bit_pos = 0;
  std::memset(file->block, 0, sizeof file->block);

  const int size_byte = platform::read_byte(file->stream);
  if (size_byte == EOF) return {DecodeOutcome::kInputEnded, false};
  DecodeResult result{DecodeOutcome::kBadCodeSize, false};
  if (size_byte >= 2 && size_byte <= 8) {
    const auto min_code_size = static_cast<std::uint16_t>(size_byte);
    // Every pixel lies below the clear code; where the map gives each of those its own index,
    // the image is painted as the designed conversion paints it.
    const bool compose = map != nullptr && (1u << min_code_size) > map->identity;
    if (compose && (1u << min_code_size) > map->key_limit) map->key = -1;
    result = compose ? decode_placed<true>(file, map, min_code_size)
                     : decode_placed<false>(file, nullptr, min_code_size);
  }
  // When the decoder stopped before the block terminator (at its end code, or at a code it could
  // not take), the rest of the image's sub-blocks are data, not blocks: pass over them.
  if (tables->data_ended == 0 && gif_skip_sub_blocks(file) != 0) {
    result.outcome = DecodeOutcome::kInputEnded;
  } else if (std::feof(file->stream) != 0) {
    result.outcome = DecodeOutcome::kInputEnded;
  }
  return result;
}

}  // namespace talvinor
