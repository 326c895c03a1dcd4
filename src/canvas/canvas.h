// The canvas: one colour index per pixel of the logical screen (or, in render mode once the colours
// painted may not fit one table, the pixel's colour in 3 bytes), kept in a temporary file, reached
// through a row cache that holds one row (or a band of whole rows) at a time.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "common/pixel_map.h"
#include "platform/platform.h"

namespace talvinor {

constexpr std::uint32_t kRowBufferBytes = 65536;  // the widest row a GIF screen can have, and more
constexpr std::uint32_t kMaxPixelBytes = 3;       // red, green, blue on a true colour canvas

struct Canvas {
  platform::NativeFile file = platform::kNoFile;  // the open canvas file
  // kRowBufferBytes pixels; their last two thirds are touched only on a true colour canvas.
  std::uint8_t row_buffer[kRowBufferBytes * kMaxPixelBytes];
  std::uint16_t screen_width;
  std::uint16_t screen_height;
  std::uint8_t pixel_bytes;  // 1 (an index), or 3 once canvas_widen has run
  std::uint8_t fill;         // what every pixel holds until an image paints it
  std::uint8_t fill_rgb[3];  // the same on a true colour canvas

  // The current area: the image being decoded, or the whole screen while encoding.
  std::uint16_t area_left;
  std::uint16_t area_top;
  std::uint16_t area_width;
  std::uint16_t area_height;

  // The row cache. Rows cur_row .. cur_row + row_count - 1 are held; row_count 0 means none is.
  // Screen column c of held row r lives at row_buffer[((r - cur_row) * row_stride + c) *
  // pixel_bytes].
  std::uint32_t cur_row;
  std::uint32_t row_count;
  bool row_dirty;  // the held rows were painted and the file does not have them yet

  // Worked out from the area by canvas_set_area.
  std::uint16_t span_width;  // area columns that lie on the screen
  std::uint32_t band_rows;   // rows one load brings in; 1 moves only the area's span of one row
  std::uint32_t row_stride;  // in pixels: screen_width when whole rows are held, 0 for a span
  // When not 0, the next load brings in at most this many rows and each load after it twice as
  // many, up to band_rows: an encoder that follows the walk gets the image's first rows without
  // waiting for a whole band to be painted. canvas_set_area sets it to 0.
  std::uint32_t ramp_rows;

  // Rows written back to the file since it was filled. A row never written back holds the fill
  // there, so loading it needs no read.
  std::bitset<65536> row_written;

  // Why the canvas file could not be made, filled or grown, in the system's words.
  std::string failure;
  std::string folder;  // where the file was made: a widened canvas's file goes there too

  // Loads and write-backs of held rows since canvas_create, for tests and benchmarks. (Loading
  // rows that were never written back gives the fill without reading the file.)
  std::uint32_t row_reads;
  std::uint32_t row_writes;

  // When set, told of every write-back once the file has it: screen rows first .. first + count
  // - 1 (whole, or the area's span of one row). An encoder that follows the block walk reads the
  // rows it is told are done.
  void (*rows_written)(void* context, std::uint32_t first, std::uint32_t count) = nullptr;
  void* rows_written_context = nullptr;
};

extern Canvas canvas;

// Creates the canvas file in folder (the current directory when empty) and fills it with fill
// (zeros in the designed conversion, the background in render mode), printing its progress. 0, or
// -1 after its message, with no canvas file left open or behind; then canvas_failure() tells why
// in the system's words.
int canvas_create(std::uint16_t width, std::uint16_t height, const std::string& folder = {},
                  std::uint8_t fill = 0);
const std::string& canvas_failure();

// Makes an area current. Nothing may be dirty (flush first). rows_in_order says the rows will be
// visited top to bottom, so the cache may move bands of rows.
void canvas_set_area(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                     std::uint16_t height, bool rows_in_order);

// Makes screen row `row` cached, writing painted rows back first.
void canvas_load_row(std::uint32_t row);

// Writes painted rows back and leaves none cached: before the area changes.
void canvas_flush();

// Makes every pixel the fill again, as canvas_create left them: the rows written back since are
// overwritten with it. Nothing may be dirty (flush first).
void canvas_clear();

// Which rows have been written back since the file was filled (the others hold the fill there).
std::bitset<65536> canvas_written_rows();

// Turns the canvas into a true colour one: every pixel's index becomes its colour in table (256
// entries of 3 bytes), the fill's too, in a new canvas file that replaces the old one. Nothing may
// be dirty, and no saved area is pending. 0, or -1 after the message of a temporary file that
// cannot be made or written (canvas_failure() tells why), the canvas as it was.
int canvas_widen(const std::uint8_t* table);

// Whether area row y holds the fill alone, known without reading it: on the screen, never
// written back since the fill, and not painted in the cache.
bool canvas_row_is_fill(std::uint16_t y);

// Closes the canvas file, which is the end of it.
void canvas_delete();

// The cached part of area row y that lies on the screen, loading it if need be: span_width pixels
// (of pixel_bytes each) from area column 0. nullptr when the row is off the screen or no column of
// the area is on it.
std::uint8_t* canvas_paint_row(std::uint16_t y);
const std::uint8_t* canvas_peek_row(std::uint16_t y);

// Gives columns from..to - 1 of area row y, which must be held, back the bytes the file has for
// them: what they held when the row was loaded, before anything painted them.
void canvas_restore_span(std::uint16_t y, std::uint32_t from, std::uint32_t to);

// Paints the first n pixels of area row y that lie on the screen through map (its indices, or on a
// true colour canvas its colours), leaving the transparent ones as they are: a row of an image in
// render mode, once decoded.
void canvas_compose_row(std::uint16_t y, const std::uint8_t* pixels, std::uint32_t n,
                        PixelMap& map);

// The disposal of a frame in render mode, over the part of the current area that lies on the
// screen. Fill paints it with one value (an index, or 0xRRGGBB on a true colour canvas); save
// copies it into the canvas file behind the canvas (the screen's pixels onwards) and restore copies
// it back, so that no screen-sized buffer is ever held. canvas_save_area gives 0, or -1 after the
// message of a temporary file that cannot be written, with canvas_failure() telling why.
void canvas_fill_area(std::uint32_t value);
int canvas_save_area();
void canvas_restore_area();

}  // namespace talvinor
