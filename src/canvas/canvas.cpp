#include "canvas/canvas.h"

#include <algorithm>
#include <bitset>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/console.h"

namespace talvinor {

Canvas canvas;

namespace {

// Whole rows are moved as a band when the columns outside the area cost less to copy than the
// system calls a band saves.
constexpr std::uint32_t kBandSlackBytes = 8192;

constexpr int kZeroFillRowsPerMessage = 10;

// The zero-fill writes pieces of the row buffer's size at offsets that are multiples of it,
// whatever the width: the page cache makes its pages as large as a write's size and its offset's
// alignment allow, and of 64 KiB it spends much less on a byte than of the 4 KiB pages that rows of
// 65,000 bytes at 65,000-byte offsets gave (ladder1000's 1 MB: some 0.17 against 0.32 ms). A canvas
// of 4 MiB or more goes 16 pieces a write: pages of up to 1 MB fill and free faster still (the
// sparse screen's 192 MB: 0.85 of writes of 256 KiB in whole runs). A smaller canvas keeps pieces
// of 64 KiB: a small screen of many small images writes thousands of spans of a few hundred bytes
// back, which cost more in a large page (optanim 1.7 % slower with writes of 1 MB than of 256 KiB).
// Writes of 4 MB and more were seen to stall for tens of milliseconds.
constexpr std::uint64_t kLargeFillBytes = std::uint64_t{1} << 22;
constexpr std::uint32_t kFillPieceBytes = kRowBufferBytes;
constexpr std::uint32_t kLargeFillPieces = 16;

// A widened canvas's bands are moved through a block of this many bytes.
constexpr std::uint32_t kWidenBlockBytes = 4 * kRowBufferBytes;

bool any_row_written(std::uint32_t first, std::uint32_t count) {
  for (std::uint32_t row = first; row < first + count; ++row) {
    if (canvas.row_written[row]) return true;
  }
  return false;
}

void fail_to_open() {
  canvas.failure = platform::last_error_text();
  console_say("\a***  Cannot Open the temporary file! ***\n");
}

std::uint64_t file_offset(std::uint32_t row, std::uint32_t column) {
  return (std::uint64_t{row} * canvas.screen_width + column) * canvas.pixel_bytes;
}

// count pixels of the fill from at.
void fill_pixels(std::uint8_t* at, std::size_t count) {
  if (canvas.pixel_bytes == 1) {
    std::memset(at, canvas.fill, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i, at += 3) std::memcpy(at, canvas.fill_rgb, 3);
}

// Moves the held rows between row_buffer and the file: whole rows in band mode, else only the
// part of the area's span that lies on the screen.
void transfer_held_rows(bool write_back) {
  std::uint8_t* at = canvas.row_buffer;
  std::size_t pixels = std::size_t{canvas.row_count} * canvas.screen_width;
  std::uint64_t offset = file_offset(canvas.cur_row, 0);
  if (canvas.row_stride == 0) {
    at += std::size_t{canvas.area_left} * canvas.pixel_bytes;
    pixels = canvas.span_width;
    offset = file_offset(canvas.cur_row, canvas.area_left);
  }
  const std::size_t bytes = pixels * canvas.pixel_bytes;
  // Like the rest of the cache, transfers are not checked: the file was zero-filled to its full
  // size when it was made, so a short read or write means the file was tampered with.
  if (write_back) {
    static_cast<void>(platform::scratch_file_write_at(canvas.file, at, bytes, offset));
    for (std::uint32_t row = canvas.cur_row; row < canvas.cur_row + canvas.row_count; ++row) {
      canvas.row_written[row] = true;
    }
    ++canvas.row_writes;
    if (canvas.rows_written != nullptr) {
      canvas.rows_written(canvas.rows_written_context, canvas.cur_row, canvas.row_count);
    }
  } else {
    if (any_row_written(canvas.cur_row, canvas.row_count)) {
      static_cast<void>(platform::scratch_file_read_at(canvas.file, at, bytes, offset));
    } else {
      fill_pixels(at, pixels);
    }
    ++canvas.row_reads;
  }
}

bool on_screen(std::uint16_t y, std::uint32_t& row) {
  row = std::uint32_t{y} + canvas.area_top;
  return row < canvas.screen_height && canvas.span_width > 0;
}

std::uint8_t* held_row(std::uint32_t row) {
  canvas_load_row(row);
  return canvas.row_buffer +
         ((row - canvas.cur_row) * canvas.row_stride + canvas.area_left) * canvas.pixel_bytes;
}

}  // namespace

int canvas_create(std::uint16_t width, std::uint16_t height, const std::string& folder,
                  std::uint8_t fill) {
  canvas.screen_width = width;
  canvas.screen_height = height;
  canvas.pixel_bytes = 1;
  canvas.fill = fill;
  canvas.area_left = canvas.area_top = canvas.area_width = canvas.area_height = 0;
  canvas.cur_row = 0;
  canvas.row_count = 0;
  canvas.row_dirty = false;
  canvas.span_width = 0;
  canvas.band_rows = 1;
  canvas.row_stride = 0;
  canvas.ramp_rows = 0;
  canvas.row_reads = canvas.row_writes = 0;
  canvas.row_written.reset();
  canvas.failure.clear();
  canvas.folder = folder;

  canvas.file = platform::scratch_file_create(folder);
  if (canvas.file == platform::kNoFile) {
    fail_to_open();
    return -1;
  }

  console_progress(" creating a temporary disk file %ux%u bytes long\n", unsigned{width},
                   unsigned{height});
  // In 64 bits, so that the largest screens still get their note.
  const std::uint64_t mb = (std::uint64_t{width} * height + 1000000) >> 20;
  if (mb > 1) {
    console_progress(" (note that we're talking about a %u+MB file here)\n",
                     static_cast<unsigned>(mb));
  }

  // The progress lines are those of writing the rows one after another, each once the rows before
  // it are written: after each write, the lines of the rows it completed and of the row after
  // them. A write that fails is made again row by row, from the first row it did not complete, so
  // that the lines stop, and the failure is told, at the first row that does not fit.
  std::uint8_t* const block = canvas.row_buffer;
  std::memset(block, fill, kFillPieceBytes);
  const std::uint64_t total = std::uint64_t{width} * height;
  const std::uint64_t write_bytes =
      std::uint64_t{kFillPieceBytes} * (total >= kLargeFillBytes ? kLargeFillPieces : 1);
  std::uint32_t next_line = 0;  // the first row whose line is not printed yet
  const auto print_lines_through = [&](std::uint32_t row) {
    for (; next_line <= row && next_line < height; ++next_line) {
      if (next_line % kZeroFillRowsPerMessage == 0) {
        console_progress(" ... writing line %u of %u \r", next_line, unsigned{height});
      }
    }
  };
  for (std::uint64_t at = 0; at < total;) {
    const std::uint64_t bytes = std::min(write_bytes, total - at);  // at most 1 MB
    if (!platform::scratch_file_append_repeated(canvas.file, block, kFillPieceBytes,
                                                static_cast<std::size_t>(bytes))) {
      // The write's failure stands at its last row when every row before it fits now.
      const auto last = static_cast<std::uint32_t>((at + bytes - 1) / width);
      auto row = static_cast<std::uint32_t>(at / width);
      while (row < last && platform::scratch_file_write_at(canvas.file, block, width,
                                                           std::uint64_t{row} * width)) {
        ++row;
      }
      print_lines_through(row);
      canvas.failure = platform::last_error_text();
      console_say("\a***  Cannot write the temporary file (disk full?) ***\n");
      canvas_delete();
      return -1;
    }
    at += bytes;
    print_lines_through(static_cast<std::uint32_t>(at / width));
  }
  // A screen of no width has rows of nothing, each with its line.
  if (height > 0) print_lines_through(height - 1u);
  console_progress("%38s\r", "");
  return 0;
}

void canvas_set_area(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                     std::uint16_t height, bool rows_in_order) {
  assert(!canvas.row_dirty);
  const std::uint32_t screen_width = canvas.screen_width;
  canvas.area_left = left;
  canvas.area_top = top;
  canvas.area_width = width;
  canvas.area_height = height;
  canvas.row_count = 0;
  canvas.span_width =
      left >= screen_width
          ? 0
          : static_cast<std::uint16_t>(std::min<std::uint32_t>(width, screen_width - left));
  const std::uint32_t rows_on_screen =
      top >= canvas.screen_height ? 0 : std::min<std::uint32_t>(height, canvas.screen_height - top);
  const bool band = canvas.span_width > 0 && rows_on_screen >= 2 &&
                    screen_width - canvas.span_width <= kBandSlackBytes &&
                    (rows_in_order || rows_on_screen * screen_width <= kRowBufferBytes);
  canvas.band_rows = band ? std::min(kRowBufferBytes / screen_width, rows_on_screen) : 1;
  canvas.row_stride = band ? screen_width : 0;
  canvas.ramp_rows = 0;
}

const std::string& canvas_failure() { return canvas.failure; }

void canvas_load_row(std::uint32_t row) {
  if (row - canvas.cur_row < canvas.row_count) return;
  canvas_flush();
  canvas.cur_row = row;
  if (row >= canvas.screen_height) return;
  canvas.row_count = std::min(canvas.band_rows, canvas.screen_height - row);
  if (canvas.ramp_rows >= canvas.row_count) {
    canvas.ramp_rows = 0;
  } else if (canvas.ramp_rows != 0) {
    canvas.row_count = canvas.ramp_rows;
    canvas.ramp_rows *= 2;
  }
  transfer_held_rows(false);
}

void canvas_flush() {
  if (canvas.row_dirty) {
    transfer_held_rows(true);
    canvas.row_dirty = false;
  }
  canvas.row_count = 0;
}

void canvas_clear() {
  assert(!canvas.row_dirty);
  canvas.row_count = 0;
  const std::uint32_t width = canvas.screen_width;
  if (width == 0) return;
  const std::uint32_t rows_per_write = std::max<std::uint32_t>(1, kRowBufferBytes / width);
  fill_pixels(canvas.row_buffer, std::min<std::uint32_t>(kRowBufferBytes, width * rows_per_write));
  // Runs of written rows, a buffer's worth at a time. As elsewhere in the cache, the transfers
  // are not checked: the file has its full size.
  for (std::uint32_t row = 0; row < canvas.screen_height;) {
    if (!canvas.row_written[row]) {
      ++row;
      continue;
    }
    std::uint32_t rows = 1;
    while (rows < rows_per_write && row + rows < canvas.screen_height &&
           canvas.row_written[row + rows]) {
      ++rows;
    }
    static_cast<void>(platform::scratch_file_write_at(
        canvas.file, canvas.row_buffer, std::size_t{width} * rows * canvas.pixel_bytes,
        file_offset(row, 0)));
    row += rows;
  }
}

std::bitset<65536> canvas_written_rows() { return canvas.row_written; }

int canvas_widen(const std::uint8_t* table) {
  assert(!canvas.row_dirty && canvas.pixel_bytes == 1);
  canvas.row_count = 0;
  // Bands of rows from the old file through the row buffer, widened into a block of their own and
  // appended to the new file; rows never written hold the fill and are not read. The block is
  // held only while the canvas widens.
  const std::uint32_t width = canvas.screen_width;
  const std::uint32_t rows_per_move =
      width == 0 ? 1 : std::max<std::uint32_t>(1, kWidenBlockBytes / (3 * width));
  const std::unique_ptr<std::uint8_t[]> block(
      new (std::nothrow)
          std::uint8_t[std::size_t{3} * std::max<std::uint32_t>(width, 1) * rows_per_move]);
  if (!block) {
    canvas.failure = "Cannot allocate memory";
    console_say("\a***  Cannot write the temporary file (disk full?) ***\n");
    return -1;
  }
  const platform::NativeFile wide = platform::scratch_file_create(canvas.folder);
  if (wide == platform::kNoFile) {
    fail_to_open();
    return -1;
  }
  for (std::uint32_t row = 0; row < canvas.screen_height;) {
    const std::uint32_t rows = std::min(rows_per_move, canvas.screen_height - row);
    const std::size_t pixels = std::size_t{width} * rows;
    if (any_row_written(row, rows)) {
      static_cast<void>(platform::scratch_file_read_at(canvas.file, canvas.row_buffer, pixels,
                                                       file_offset(row, 0)));
    } else {
      std::memset(canvas.row_buffer, canvas.fill, pixels);
    }
    for (std::size_t i = 0; i < pixels; ++i) {
      std::memcpy(block.get() + 3 * i, table + 3 * std::size_t{canvas.row_buffer[i]}, 3);
    }
    if (!platform::scratch_file_append(wide, block.get(), 3 * pixels)) {
      canvas.failure = platform::last_error_text();
      platform::scratch_file_close(wide);
      console_say("\a***  Cannot write the temporary file (disk full?) ***\n");
      return -1;
    }
    row += rows;
  }
  platform::scratch_file_close(canvas.file);
  canvas.file = wide;
  canvas.pixel_bytes = 3;
  std::memcpy(canvas.fill_rgb, table + 3 * std::size_t{canvas.fill}, 3);
  // Each row of the new file was written in full, the fill's rows with the fill's colour: what
  // reads as the fill stays what the old file held.
  return 0;
}

bool canvas_row_is_fill(std::uint16_t y) {
  std::uint32_t row = 0;
  if (!on_screen(y, row) || canvas.row_written[row]) return false;
  const bool cached = row - canvas.cur_row < canvas.row_count;
  return !(cached && canvas.row_dirty);
}

void canvas_delete() {
  platform::scratch_file_close(canvas.file);
  canvas.file = platform::kNoFile;
  canvas.row_count = 0;
  canvas.row_dirty = false;
}

std::uint8_t* canvas_paint_row(std::uint16_t y) {
  std::uint32_t row = 0;
  if (!on_screen(y, row)) return nullptr;
  std::uint8_t* at = held_row(row);
  canvas.row_dirty = true;
  return at;
}

const std::uint8_t* canvas_peek_row(std::uint16_t y) {
  std::uint32_t row = 0;
  return on_screen(y, row) ? held_row(row) : nullptr;
}

void canvas_restore_span(std::uint16_t y, std::uint32_t from, std::uint32_t to) {
  std::uint32_t row = 0;
  to = std::min<std::uint32_t>(to, canvas.span_width);
  if (!on_screen(y, row) || row - canvas.cur_row >= canvas.row_count || from >= to) return;
  std::uint8_t* at =
      canvas.row_buffer +
      ((row - canvas.cur_row) * canvas.row_stride + canvas.area_left + from) * canvas.pixel_bytes;
  static_cast<void>(platform::scratch_file_read_at(canvas.file, at,
                                                   (to - from) * canvas.pixel_bytes,
                                                   file_offset(row, canvas.area_left + from)));
}

void canvas_compose_row(std::uint16_t y, const std::uint8_t* pixels, std::uint32_t n,
                        PixelMap& map) {
  std::uint8_t* row = canvas_paint_row(y);
  if (row == nullptr) return;
  n = std::min<std::uint32_t>(n, canvas.span_width);
  if (canvas.pixel_bytes == 3) {
    for (std::uint32_t x = 0; x < n; ++x, row += 3) {
      const std::uint32_t color = map.rgb[pixels[x]];
      if ((color & PixelMap::kClearRgb) != 0) continue;
      row[0] = static_cast<std::uint8_t>(color >> 16);
      row[1] = static_cast<std::uint8_t>(color >> 8);
      row[2] = static_cast<std::uint8_t>(color);
    }
    return;
  }
  if (map.key >= 0) {
    // Every pixel paints itself but the transparent one: a blend the compiler can vectorise.
    const auto key = static_cast<std::uint8_t>(map.key);
    for (std::uint32_t x = 0; x < n; ++x) row[x] = pixels[x] == key ? row[x] : pixels[x];
    return;
  }
  // Most entries are output indices or the transparent mark: those take no branch.
  for (std::uint32_t x = 0; x < n; ++x) {
    std::uint16_t entry = map.out[pixels[x]];
    if ((entry & PixelMap::kUnseen) != 0) entry = map.resolve(pixels[x]);
    row[x] = (entry & PixelMap::kTransparent) != 0 ? row[x] : static_cast<std::uint8_t>(entry);
  }
}

namespace {

// The saved copy lies behind the canvas: the area's on-screen rows one after another, each as
// the cache moves it (the whole screen row in band mode, else the area's span).
std::uint64_t saved_offset(std::uint32_t y) {
  const std::uint32_t stride = canvas.row_stride != 0 ? canvas.row_stride : canvas.span_width;
  return (std::uint64_t{canvas.screen_width} * canvas.screen_height + std::uint64_t{y} * stride) *
         canvas.pixel_bytes;
}

// Calls visit(y, rows) for each band of area rows on the screen, top to bottom: rows y to
// y + rows - 1, which the cache holds at once.
template <typename Visit>
void for_bands_on_screen(Visit visit) {
  if (canvas.span_width == 0 || canvas.area_top >= canvas.screen_height) return;
  const std::uint32_t rows =
      std::min<std::uint32_t>(canvas.area_height, canvas.screen_height - canvas.area_top);
  for (std::uint32_t y = 0; y < rows; y += canvas.band_rows) {
    visit(y, std::min(canvas.band_rows, rows - y));
  }
}

// Where the held rows begin in row_buffer, and how many bytes they fill there.
std::uint8_t* held_bytes(std::size_t& bytes) {
  if (canvas.row_stride == 0) {
    bytes = std::size_t{canvas.span_width} * canvas.pixel_bytes;
    return canvas.row_buffer + std::size_t{canvas.area_left} * canvas.pixel_bytes;
  }
  bytes = std::size_t{canvas.row_count} * canvas.screen_width * canvas.pixel_bytes;
  return canvas.row_buffer;
}

}  // namespace

void canvas_fill_area(std::uint32_t value) {
  const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(value >> 16),
                               static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value)};
  for_bands_on_screen([value, &rgb](std::uint32_t y, std::uint32_t rows) {
    for (std::uint32_t k = 0; k < rows; ++k) {
      std::uint8_t* at = canvas_paint_row(static_cast<std::uint16_t>(y + k));
      if (canvas.pixel_bytes == 1) {
        std::memset(at, static_cast<std::uint8_t>(value), canvas.span_width);
        continue;
      }
      for (std::uint32_t x = 0; x < canvas.span_width; ++x, at += 3) std::memcpy(at, rgb, 3);
    }
  });
}

// The saved copy grows the file past the size it was filled to, so unlike the row cache's
// transfers its writes can meet a full disk, and are checked. In band mode whole screen rows
// are saved: until the area is restored only its own columns change, so the others come back
// as they are.
int canvas_save_area() {
  bool saved = true;
  for_bands_on_screen([&saved](std::uint32_t y, std::uint32_t) {
    canvas_load_row(canvas.area_top + y);
    std::size_t bytes = 0;
    const std::uint8_t* at = held_bytes(bytes);
    saved = saved && platform::scratch_file_write_at(canvas.file, at, bytes, saved_offset(y));
  });
  if (saved) return 0;
  canvas.failure = platform::last_error_text();
  console_say("\a***  Cannot write the temporary file (disk full?) ***\n");
  return -1;
}

// Reads what canvas_save_area wrote straight into the cache, band by band, as painted rows.
void canvas_restore_area() {
  for_bands_on_screen([](std::uint32_t y, std::uint32_t rows) {
    canvas_flush();
    canvas.cur_row = canvas.area_top + y;
    canvas.row_count = rows;
    std::size_t bytes = 0;
    std::uint8_t* at = held_bytes(bytes);
    static_cast<void>(platform::scratch_file_read_at(canvas.file, at, bytes, saved_offset(y)));
    canvas.row_dirty = true;
  });
}

}  // namespace talvinor
