#include "encode/compact_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "canvas/canvas.h"
#include "encode/row_source.h"
#include "encode/three_slot_table.h"
#include "gif/screen_writer.h"
#include "support/canvas_pixels.h"
#include "support/capture_stdout.h"
#include "support/encode_harness.h"
#include "support/gif_builder.h"
#include "support/giflib_image.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;

constexpr std::uint32_t kTableCodes = 4096;

// The bits of the smallest table that holds every colour of the pixels, 1 at the least: the
// writer's choice for a table of distinct colours, whatever the table it was given.
int table_bits_for(const Bytes& pixels) {
  bool seen[256] = {};
  int colours = 0;
  for (const std::uint8_t p : pixels) {
    if (!seen[p]) ++colours;
    seen[p] = true;
  }
  return std::max(1, static_cast<int>(std::bit_width(static_cast<unsigned>(colours - 1))));
}

// That table's minimum code size, 2 bits at the least.
std::uint16_t code_size_for(const Bytes& pixels) {
  return static_cast<std::uint16_t>(std::max(2, table_bits_for(pixels)));
}

struct CompactOutput {
  int result = 0;
  Bytes file;  // screen, global table, the image, trailer
  std::size_t image_at = 0;
  std::string printed;  // the encoder's progress lines
};

// The compact writer's output for a canvas holding pixels (row by row) and a table of count
// entries, the grey (i, i, i) at i unless colours (RGB triples) gives the first ones: the screen,
// the table it keeps, the one image and the trailer, all through the output's record as the run
// writes them. stream_path lets a test write to somewhere else, such as a device that refuses
// writes.
CompactOutput encode_compact_table(std::uint16_t width, std::uint16_t height, std::uint16_t count,
                                   const Bytes& pixels, const char* stream_path = nullptr,
                                   const Bytes* colours = nullptr) {
  test::ScratchDir dir;
  CompactOutput out;
  {
    test::CaptureStdout quiet;
    if (canvas_create(width, height) != 0) {
      out.result = -2;
      return out;
    }
  }
  canvas_set_area(0, 0, width, height, true);
  for (std::uint32_t i = 0; i < pixels.size(); ++i) {
    test::canvas_put(pixels[i], static_cast<std::uint16_t>(i % width),
                     static_cast<std::uint16_t>(i / width));
  }
  canvas_flush();
  canvas_set_area(0, 0, width, height, true);

  GifWriter* file = test::open_writer(stream_path != nullptr ? stream_path : "out.gif");
  std::uint8_t palette[768];
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>(i / 3);
  if (colours != nullptr) std::copy(colours->begin(), colours->end(), palette);
  {
    test::CaptureStdout capture;
    out.result = gif_write_compact(file, width, height, count, palette, 8);
    out.printed = capture.take();
  }
  out.image_at = 13 + 3u * file->global_count;
  const int closed = gif_close(file);
  if (out.result == 0 && closed != 0) out.result = -1;  // the last bytes went out at the close
  canvas_flush();
  canvas_delete();
  if (stream_path == nullptr) out.file = test::read_file("out.gif");
  return out;
}

// The same for a table of 2 ** bits entries.
CompactOutput encode_compact(std::uint16_t width, std::uint16_t height, int bits,
                             const Bytes& pixels, const char* stream_path = nullptr) {
  return encode_compact_table(width, height, static_cast<std::uint16_t>(1u << bits), pixels,
                              stream_path);
}

// The sub-blocks of the image data, checked for their layout: every one but the last holds 255
// bytes, the terminator follows, then the trailer ends the file.
Bytes data_sub_blocks(const CompactOutput& out, std::string& layout_error) {
  Bytes data;
  std::size_t at = out.image_at + 11;
  for (;;) {
    if (at >= out.file.size()) {
      layout_error = "the data runs past the end of the file";
      return data;
    }
    const std::size_t n = out.file[at++];
    if (n == 0) break;
    if (n != 255 && out.file.at(at + n) != 0) layout_error = "a short sub-block before the last";
    data.insert(data.end(), out.file.begin() + static_cast<long>(at),
                out.file.begin() + static_cast<long>(at + n));
    at += n;
  }
  if (at + 1 != out.file.size() || out.file[at] != 0x3B) layout_error = "no trailer right after";
  return data;
}

// What a standard decoder makes of the code stream, walked here code by code: every code after
// the first since a clear defines an entry, the width grows once the next entry's number no
// longer fits (up to 12 bits), and a full table (entry 4,095 defined) must be followed by a clear
// code, never by another code.
struct Walk {
  std::string error;
  Bytes pixels;
  std::vector<std::uint32_t> codes;  // every code read, clear and end codes included
  std::vector<std::uint32_t> widths;
  std::vector<std::uint32_t> clears_at_full;  // decoder's next entry when each later clear came
  std::size_t end_byte = 0;                   // the byte that held the end code's last bit, + 1
};

Walk walk_codes(const Bytes& data, std::uint16_t min_code_size) {
  Walk walk;
  const std::uint32_t clear = 1u << min_code_size;
  const std::uint32_t end = clear + 1;
  std::vector<std::uint32_t> prefix(kTableCodes), first(kTableCodes);
  std::vector<std::uint8_t> last(kTableCodes);
  for (std::uint32_t c = 0; c < clear; ++c) {
    last[c] = static_cast<std::uint8_t>(c);
    first[c] = c;
  }
  std::uint32_t width = min_code_size + 1u;
  std::uint32_t next = clear + 2;
  bool have_previous = false;
  std::uint32_t previous = 0;
  std::size_t bit = 0;
  Bytes string;
  auto emit = [&](std::uint32_t code) {
    string.clear();
    for (std::uint32_t c = code;; c = prefix[c]) {
      string.push_back(last[c]);
      if (c < clear) break;
    }
    walk.pixels.insert(walk.pixels.end(), string.rbegin(), string.rend());
  };
  for (;;) {
    if (bit + width > data.size() * 8) {
      walk.error = "the data ends before the end code";
      return walk;
    }
    std::uint32_t code = 0;
    for (std::uint32_t i = 0; i < width; ++i, ++bit)
      code |= ((data[bit / 8] >> (bit % 8)) & 1u) << i;
    walk.codes.push_back(code);
    walk.widths.push_back(width);
    if (walk.codes.size() == 1 && code != clear) {
      walk.error = "the first code is not the clear code";
      return walk;
    }
    if (code == clear) {
      if (walk.codes.size() > 1) walk.clears_at_full.push_back(next);
      width = min_code_size + 1u;
      next = clear + 2;
      have_previous = false;
      continue;
    }
    if (code == end) break;
    if (next == kTableCodes) {
      walk.error = "a code other than the clear code after the table filled";
      return walk;
    }
    if (!have_previous) {
      if (code >= clear) {
        walk.error = "a string code right after a clear";
        return walk;
      }
      emit(code);
    } else {
      if (code > next) {
        walk.error =
            "code " + std::to_string(code) + " above the next entry " + std::to_string(next);
        return walk;
      }
      const std::uint32_t head = code < next ? first[code] : first[previous];
      prefix[next] = previous;
      last[next] = static_cast<std::uint8_t>(head);
      first[next] = first[previous];
      ++next;
      emit(code);
      if (next == 1u << width && width < 12) ++width;
    }
    have_previous = true;
    previous = code;
  }
  walk.end_byte = (bit + 7) / 8;
  return walk;
}

// The codes of plain greedy LZW over pixels (clear and end codes included), with the whole table:
// the longest string in the table is taken, and the table starts again once code 4,095 is taken.
std::vector<std::uint32_t> greedy_codes(const Bytes& pixels, std::uint16_t min_code_size) {
  const std::uint32_t clear = 1u << min_code_size;
  std::vector<std::uint32_t> codes{clear};
  std::unordered_map<std::uint32_t, std::uint32_t> table;
  std::uint32_t next = clear + 2;
  if (!pixels.empty()) {
    std::uint32_t pending = pixels[0];
    for (std::size_t i = 1; i < pixels.size(); ++i) {
      const std::uint32_t key = pending << 8 | pixels[i];
      const auto found = table.find(key);
      if (found != table.end()) {
        pending = found->second;
        continue;
      }
      codes.push_back(pending);
      if (next == kTableCodes) {
        codes.push_back(clear);
        table.clear();
        next = clear + 2;
      } else {
        table[key] = next++;
      }
      pending = pixels[i];
    }
    codes.push_back(pending);
  }
  codes.push_back(clear + 1);
  return codes;
}

// Decodes a whole GIF with giflib: the pixels of its one image, and with rgb their colours (three
// bytes each, from the image's table or the screen's; black past the table). Empty when giflib
// refuses it or finds another count of images.
Bytes giflib_pixels(const Bytes& file, std::string& error, Bytes* rgb = nullptr) {
  test::GiflibGif gif = test::giflib_decode(file);
  if (!gif.refused.empty()) {
    error = gif.refused;
    return {};
  }
  if (gif.images.size() != 1) {
    error = "giflib sees " + std::to_string(gif.images.size()) + " images";
    return {};
  }
  const test::GiflibImage& image = gif.images[0];
  if (rgb != nullptr) {
    const std::vector<test::GiflibColor>& colours =
        image.local_colors.empty() ? gif.global_colors : image.local_colors;
    rgb->clear();
    for (const std::uint8_t p : image.indices) {
      const test::GiflibColor colour = p < colours.size() ? colours[p] : test::GiflibColor{0, 0, 0};
      rgb->insert(rgb->end(), {colour.red, colour.green, colour.blue});
    }
  }
  return std::move(gif.images[0].indices);
}

// The colours of pixels through a table of greys (i, i, i), black past count entries.
Bytes grey_rgb(const Bytes& pixels, std::uint32_t count) {
  Bytes rgb;
  for (const std::uint8_t p : pixels) rgb.insert(rgb.end(), 3, p < count ? p : 0);
  return rgb;
}

struct Picture {
  std::string what;
  std::uint16_t width, height;
  int bits;  // the table holds 2 ** bits colours
  Bytes pixels;
};

template <typename Pixel>
Picture make(std::string what, std::uint16_t w, std::uint16_t h, int bits, Pixel pixel) {
  Picture picture{std::move(what), w, h, bits, {}};
  picture.pixels.resize(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) picture.pixels[std::size_t{y} * w + x] = pixel(x, y);
  }
  return picture;
}

// Noise, runs, gradients and flat areas at every table size, and widths from 1 to 4,000.
std::vector<Picture> pictures() {
  std::mt19937 random(18);
  auto byte = [&] { return static_cast<std::uint8_t>(random()); };
  std::vector<Picture> all;
  for (int bits = 1; bits <= 8; ++bits) {
    const std::string b = " (" + std::to_string(1 << bits) + " colours)";
    all.push_back(make("noise" + b, 509, 157, bits, [&](auto, auto) { return byte(); }));
    std::uint8_t colour = 0;
    std::uint32_t left = 0;
    all.push_back(make("runs" + b, 1201, 97, bits, [&](auto, auto) {
      if (left == 0) {
        left = static_cast<std::uint32_t>(1 + random() % 90);
        colour = byte();
      }
      --left;
      return colour;
    }));
    all.push_back(make("gradient" + b, 256, 256, bits,
                       [](auto x, auto y) { return static_cast<std::uint8_t>((x + 3 * y) / 4); }));
  }
  all.push_back(make("one pixel", 1, 1, 8, [](auto, auto) { return std::uint8_t{77}; }));
  all.push_back(make("one column", 1, 3000, 4, [&](auto, auto y) {
    return static_cast<std::uint8_t>(y / 100 + (random() % 3 == 0));
  }));
  all.push_back(make("two columns", 2, 900, 1, [&](auto, auto) { return byte(); }));
  all.push_back(make("wide rows", 4000, 60, 8, [&](auto x, auto) {
    return static_cast<std::uint8_t>(x % 700 < 300 ? 5 : byte() % 12);
  }));
  all.push_back(make("stripes", 3001, 41, 3,
                     [](auto x, auto y) { return static_cast<std::uint8_t>(x / 13 + y); }));
  // 1.4 million pixels of noise fill the table a few hundred times with 256 colours.
  all.push_back(make("long noise", 2000, 700, 8, [&](auto, auto) { return byte(); }));
  all.push_back(make("long noise of 2", 2000, 700, 1, [&](auto, auto) { return byte(); }));
  // One colour fills the table once it holds its 4,094 strings of up to 3,839 pixels.
  all.push_back(make("one colour", 4096, 2000, 8, [](auto, auto) { return std::uint8_t{200}; }));
  // Only the low entries of a large table: written at the code size they need, down to 2 bits.
  all.push_back(make("six of 256", 700, 300, 8,
                     [&](auto, auto) { return static_cast<std::uint8_t>(random() % 6); }));
  all.push_back(make("two of 256", 700, 300, 8,
                     [&](auto x, auto) { return static_cast<std::uint8_t>(x / 50 % 2); }));
  all.push_back(make("zeros of 256", 300, 200, 8, [](auto, auto) { return std::uint8_t{0}; }));
  all.push_back(make("64 of 128", 900, 300, 7,
                     [&](auto, auto) { return static_cast<std::uint8_t>(random() % 64); }));
  return all;
}

Bytes masked(const Picture& picture) {
  Bytes pixels = picture.pixels;
  for (auto& p : pixels) p = static_cast<std::uint8_t>(p & ((1 << picture.bits) - 1));
  return pixels;
}

TEST(CompactWriter, DecodesToTheCanvasAsAStandardStream) {
  std::size_t clears_seen = 0;
  for (const Picture& picture : pictures()) {
    SCOPED_TRACE(picture.what);
    const CompactOutput out =
        encode_compact(picture.width, picture.height, picture.bits, picture.pixels);
    ASSERT_EQ(out.result, 0);
    const Bytes colours = masked(picture);
    const std::uint16_t min_code_size = code_size_for(colours);

    std::string layout_error;
    const Bytes data = data_sub_blocks(out, layout_error);
    EXPECT_EQ(layout_error, "");
    // The screen's table: as many entries as the colours in use need.
    const int table_bits = table_bits_for(colours);
    EXPECT_EQ(out.file[10], 0xF0 | (table_bits - 1));
    EXPECT_EQ(out.image_at, 13u + 3u * (1u << table_bits));
    EXPECT_EQ(out.file[out.image_at + 10], min_code_size);
    const Walk walk = walk_codes(data, min_code_size);
    ASSERT_EQ(walk.error, "");
    EXPECT_EQ(walk.end_byte, data.size()) << "bytes after the end code";
    // The same codes as plain greedy LZW over the indices written, so each one was read at the
    // width it was written at.
    EXPECT_TRUE(walk.codes == greedy_codes(walk.pixels, min_code_size));
    // Every clear after the first comes when the table is full, and only then.
    for (const std::uint32_t next : walk.clears_at_full) EXPECT_EQ(next, kTableCodes);
    clears_seen += walk.clears_at_full.size();

    std::string error;
    Bytes rgb;
    EXPECT_TRUE(giflib_pixels(out.file, error, &rgb) == walk.pixels) << error;
    EXPECT_TRUE(rgb == grey_rgb(colours, 256)) << "another picture";
  }
  EXPECT_GT(clears_seen, 300u);
}

TEST(CompactWriter, SameFileWhenTheThreeSlotTableIsLaidOutAgain) {
  // With no moves allowed, every string whose three slots are taken makes the writer lay the
  // table out in its hash and go on with that: the file must not change.
  std::vector<Bytes> files;
  for (const Picture& picture : pictures()) {
    files.push_back(
        encode_compact(picture.width, picture.height, picture.bits, picture.pixels).file);
  }
  set_relocation_limit(0);
  std::size_t i = 0;
  for (const Picture& picture : pictures()) {
    SCOPED_TRACE(picture.what);
    const CompactOutput out =
        encode_compact(picture.width, picture.height, picture.bits, picture.pixels);
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(out.file == files[i++]);
  }
  reset_relocation_limit();
}

TEST(CompactWriter, TheLastStringOfAFullTableBeforePixel255) {
  // Once the table is full, the pending string may be 4,095 itself, whose key with pixel 255 is
  // all ones: that lookup must miss like any other. Two colours alternating after noise of all
  // 256 (which keeps the table at 256 entries) make the newest string the next one matched.
  std::mt19937 random(5);
  int cases = 0;
  for (int offset = 0; offset < 120; ++offset) {
    Bytes pixels(256);
    for (int i = 0; i < 256; ++i) pixels[i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 3000 + 5 * offset; ++i)
      pixels.push_back(static_cast<std::uint8_t>(random()));
    for (int i = 0; pixels.size() < 60000; ++i) pixels.push_back(i % 2 == 0 ? 255 : 187);
    const std::vector<std::uint32_t> expected = greedy_codes(pixels, 8);
    for (std::size_t i = 1; i + 1 < expected.size(); ++i) {
      cases += expected[i - 1] == 4095 && expected[i] == 256 && expected[i + 1] == 255;
    }
    const CompactOutput out = encode_compact(1000, 60, 8, pixels);
    std::string layout_error;
    const Walk walk = walk_codes(data_sub_blocks(out, layout_error), 8);
    ASSERT_EQ(walk.error, "");
    EXPECT_TRUE(walk.codes == expected) << "offset " << offset;
  }
  EXPECT_GT(cases, 0);
}

#if defined(__GLIBC__)
// A stream whose writes fail once failing is set, as a full disk's do, unbuffered so that each
// fwrite of the writer reaches it.
struct FailingStream {
  bool failing = false;
  std::FILE* open() {
    cookie_io_functions_t calls{};
    calls.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
      // 0 bytes for a failed write: a cookie's write may not return a negative count.
      return static_cast<FailingStream*>(cookie)->failing ? 0 : static_cast<ssize_t>(size);
    };
    std::FILE* stream = fopencookie(this, "wb", calls);
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
  }
};

// The rows of a picture; from row fail_from on the stream fails.
class RowsThatFail : public RowSource {
 public:
  RowsThatFail(const Bytes& pixels, std::uint16_t width, FailingStream& stream,
               std::uint16_t fail_from)
      : pixels_(pixels), width_(width), stream_(stream), fail_from_(fail_from) {}
  void begin_row(std::uint16_t y) override {
    last_begun = y;
    if (y == fail_from_) stream_.failing = true;
  }
  const std::uint8_t* row(std::uint16_t y) override {
    return pixels_.data() + std::size_t{y} * width_;
  }
  int last_begun = -1;

 private:
  const Bytes& pixels_;
  std::uint16_t width_;
  FailingStream& stream_;
  std::uint16_t fail_from_;
};

// The row in which the greedy stream of pixels, written 16 sub-blocks of 255 bytes at a time,
// makes its first write from row fail_from on: a code belongs to the row of the pixel that ended
// its string (the last row for the last code, the end code and the short write after them).
int row_of_first_write(const Bytes& pixels, std::uint16_t width, std::uint16_t min_code_size,
                       std::uint16_t fail_from) {
  const std::vector<std::uint32_t> codes = greedy_codes(pixels, min_code_size);
  const std::uint32_t clear = 1u << min_code_size;
  const int last_row = static_cast<int>((pixels.size() - 1) / width);
  std::vector<std::uint32_t> length(kTableCodes, 1);
  std::uint32_t next = clear + 2, width_bits = min_code_size + 1u;
  std::uint64_t at = 0, bits = 0;
  bool have_previous = false;
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::uint32_t code = codes[i];
    int row = last_row;
    if (code == clear && i > 0) {
      row = static_cast<int>((at - 1) / width);  // after the code of the pixel before
    } else if (code != clear && code != clear + 1) {
      const std::uint32_t own = have_previous && code == next ? length[previous] + 1 : length[code];
      at += own;
      if (at < pixels.size()) row = static_cast<int>(at / width);  // the pixel that missed
    }
    bits += width_bits;
    if (bits >= 8 * 255 * 16) {
      if (row >= fail_from) return row;
      bits -= 8 * 255 * 16;
    }
    // The decoder's table and widths, as walk_codes keeps them.
    if (code == clear) {
      next = clear + 2;
      width_bits = min_code_size + 1u;
      have_previous = false;
      continue;
    }
    if (have_previous && next < kTableCodes) {
      length[next] = length[previous] + 1;
      if (++next == 1u << width_bits && width_bits < 12) ++width_bits;
    }
    have_previous = true;
    previous = code;
  }
  return last_row;
}

TEST(CompactWriter, AFailedWriteStopsInTheRowOfItsCode) {
  // The three-slot lookup packs its codes at each new width, before each clear and at each row's
  // end, so a write that fails must still end the image in the row whose code filled the 16
  // sub-blocks, before the next row (and its progress line) begins. Noise of 256 colours takes the
  // three slots, runs the hash.
  std::mt19937 random(77);
  Picture noise =
      make("noise", 700, 300, 8, [&](auto, auto) { return static_cast<std::uint8_t>(random()); });
  Picture runs = make("runs", 700, 300, 8, [](auto x, auto y) {
    return static_cast<std::uint8_t>((x / 9 * 7 + y / 5) % 256);
  });
  for (Picture* picture : {&noise, &runs}) {
    for (int i = 0; i < 256; ++i) picture->pixels[i] = static_cast<std::uint8_t>(i);
  }
  for (const Picture* picture : {&noise, &runs}) {
    for (const int from : {1, 9, 50, 51, 170, 299}) {
      const auto fail_from = static_cast<std::uint16_t>(from);
      SCOPED_TRACE(picture->what + ", failing from row " + std::to_string(fail_from));
      const int want_row = row_of_first_write(picture->pixels, picture->width, 8, fail_from);
      FailingStream failing;
      std::FILE* stream = failing.open();
      ASSERT_NE(stream, nullptr);
      GifWriter* file = gif_open_writer(stream);
      // Unbuffered again (the writer gives its stream a buffer): each 16 sub-blocks are a write.
      std::setvbuf(stream, nullptr, _IONBF, 0);
      std::uint8_t palette[768];
      for (int i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>(i / 3);
      RowsThatFail rows(picture->pixels, picture->width, failing, fail_from);
      {
        test::CaptureStdout quiet;
        EXPECT_EQ(gif_write_compact(file, picture->width, picture->height, 256, palette, 8, rows),
                  -1);
      }
      EXPECT_EQ(rows.last_begun, want_row);
      gif_discard(file);
    }
  }
}
#endif

TEST(CompactWriter, WidensAtTheSameCodesAsADecoder) {
  // With 256 colours: once a decoder has defined 511 it reads 10 bits, and so on up to 12.
  const Picture noise = make("noise", 300, 200, 8, [](auto x, auto y) {
    return static_cast<std::uint8_t>((x * 2654435761u ^ y * 40503u) >> 7);
  });
  const CompactOutput out = encode_compact(noise.width, noise.height, 8, noise.pixels);
  std::string layout_error;
  const Walk walk = walk_codes(data_sub_blocks(out, layout_error), 8);
  ASSERT_EQ(walk.error, "");
  // codes[0] is the clear code, codes[1] defines nothing, codes[k] defines 256 + k.
  EXPECT_EQ(walk.widths[255], 9u);
  EXPECT_EQ(walk.widths[256], 10u);
  EXPECT_EQ(walk.widths[767], 10u);
  EXPECT_EQ(walk.widths[768], 11u);
  EXPECT_EQ(walk.widths[1791], 11u);
  EXPECT_EQ(walk.widths[1792], 12u);
  // The table is full when 4,095 is defined, by codes[3839]; codes[3840] is the clear code.
  EXPECT_EQ(walk.codes[3840], 256u);
  EXPECT_EQ(walk.widths[3840], 12u);
  EXPECT_EQ(walk.widths[3841], 9u);
}

TEST(CompactWriter, EndCodeAtTheWidthItIsRead) {
  // Four colours: a decoder defines entries 6 and 7 on reading the second and third string codes
  // and reads what follows the third at 4 bits, the end code included.
  struct Case {
    Bytes pixels;
    std::uint32_t end_width;
  };
  // With 14 pixels the eleventh string code is the last and takes the decoder to 5 bits: the end
  // code's 5th bit starts a byte of its own, which a 4-bit end code would leave out.
  for (const Case& c : {Case{{0, 1}, 3}, Case{{0, 1, 2}, 4}, Case{{0, 1, 2, 3}, 4},
                        Case{{0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2}, 5}}) {
    const CompactOutput out =
        encode_compact(static_cast<std::uint16_t>(c.pixels.size()), 1, 2, c.pixels);
    std::string layout_error;
    const Bytes data = data_sub_blocks(out, layout_error);
    const Walk walk = walk_codes(data, 2);
    ASSERT_EQ(walk.error, "");
    EXPECT_EQ(walk.end_byte, data.size());
    EXPECT_EQ(walk.widths.back(), c.end_width);
    EXPECT_TRUE(walk.pixels == c.pixels);
  }
}

TEST(CompactWriter, EmptyCanvasHoldsOnlyClearAndEndCodes) {
  const CompactOutput zero_height = encode_compact(3, 0, 8, {});
  EXPECT_EQ(Bytes(zero_height.file.begin() + static_cast<long>(zero_height.image_at),
                  zero_height.file.end()),
            (Bytes{0x2C, 0, 0, 0, 0, 3, 0, 0, 0, 0x01, 0x02, 0x01, 0x2C, 0x00, 0x3B}));
  const CompactOutput zero_width = encode_compact(0, 5, 2, {});
  EXPECT_EQ(Bytes(zero_width.file.begin() + static_cast<long>(zero_width.image_at),
                  zero_width.file.end()),
            (Bytes{0x2C, 0, 0, 0, 0, 0, 0, 5, 0, 0x01, 0x02, 0x01, 0x2C, 0x00, 0x3B}));
}

TEST(CompactWriter, NumbersTheColoursInUseInTheSmallestTable) {
  struct Case {
    std::uint16_t count;  // grey entries given
    Bytes pixels;
    Bytes written;  // the indices written
    Bytes table;    // its entries' greys, then zero entries up to a power of two
  };
  // Entries past the given ones are black, as the designed conversion pads them; a pixel past
  // the table is masked into it first. The colours in use take the entries in the order of their
  // indices; the indices stay as they are when no table would be shorter.
  for (const Case& c : {
           Case{256, {0, 0}, {0, 0}, {0, 1}},
           Case{256, {1}, {1}, {0, 1}},
           Case{256, {2, 0}, {1, 0}, {0, 2}},
           Case{256, {3, 200, 3}, {0, 1, 0}, {3, 200}},
           Case{256, {9, 3, 9, 200}, {1, 0, 1, 2}, {3, 9, 200, 0}},
           Case{256, {0, 127}, {0, 1}, {0, 127}},
           Case{256, {255, 0}, {1, 0}, {0, 255}},
           Case{256, {0, 1, 2, 3, 2}, {0, 1, 2, 3, 2}, {0, 1, 2, 3}},
           Case{256, {0, 1, 3}, {0, 1, 3}, {0, 1, 2, 3}},
           Case{256, {0, 4, 7, 2}, {0, 2, 3, 1}, {0, 2, 4, 7}},
           Case{2, {1, 0}, {1, 0}, {0, 1}},
           Case{4, {6}, {0}, {2, 0}},
           Case{16, {17, 1}, {1, 1}, {0, 1}},
           Case{3, {0}, {0}, {0, 1}},
           Case{3, {3}, {0}, {0, 0}},
           Case{5, {2, 6}, {0, 1}, {2, 0}},
           Case{1, {0}, {0}, {0, 0}},
       }) {
    SCOPED_TRACE(std::to_string(c.count) + " entries, pixels " +
                 ::testing::PrintToString(c.pixels));
    const CompactOutput out =
        encode_compact_table(static_cast<std::uint16_t>(c.pixels.size()), 1, c.count, c.pixels);
    ASSERT_EQ(out.result, 0);
    const auto kept = static_cast<std::uint32_t>(c.table.size());
    EXPECT_EQ(out.file[10] & 0x87, 0x80 | (static_cast<int>(std::bit_width(kept - 1u)) - 1));
    ASSERT_EQ(out.image_at, 13u + 3u * kept);
    for (std::uint32_t i = 0; i < 3u * kept; ++i)
      EXPECT_EQ(out.file[13 + i], c.table[i / 3]) << "entry " << i / 3;
    std::string error;
    Bytes rgb;
    EXPECT_TRUE(giflib_pixels(out.file, error, &rgb) == c.written) << error;
    Bytes shown = c.pixels;
    const int bits = std::max(1, static_cast<int>(std::bit_width(c.count - 1u)));
    for (auto& p : shown) p = static_cast<std::uint8_t>(p & ((1u << bits) - 1));
    EXPECT_TRUE(rgb == grey_rgb(shown, c.count));
  }
}

TEST(CompactWriter, MergesIndicesOfOneColourWhereThatIsSmaller) {
  const Bytes red{255, 0, 0}, blue{0, 0, 255}, green{0, 255, 0};
  auto colours = [](std::initializer_list<Bytes> entries) {
    Bytes all;
    for (const Bytes& e : entries) all.insert(all.end(), e.begin(), e.end());
    return all;
  };
  struct Case {
    std::string what;
    std::uint16_t count;
    Bytes table;  // the input's entries
    Bytes pixels;
    Bytes written;       // the indices written
    std::uint16_t kept;  // entries written
  };
  Bytes alternate, alternate_written;
  for (int i = 0; i < 4000; ++i) {
    const auto other = static_cast<std::uint8_t>(i % 11 == 0 ? 1 : 2);
    const bool is_red = i % 7 != 0 && i % 11 != 0;
    alternate.push_back(is_red ? static_cast<std::uint8_t>(i % 2 * 3) : other);
    alternate_written.push_back(is_red ? 0 : other);
  }
  const Case cases[] = {
      // Four entries, two colours: a table of two.
      {"two pairs", 4, colours({red, blue, red, blue}), {0, 1, 2, 3, 3}, {0, 1, 0, 1, 1}, 2},
      // Three colours in use in four entries: a table of four either way, but the merged
      // indices make long runs of red where the others alternate.
      {"same table, merged smaller", 4, colours({red, blue, green, red}), alternate,
       alternate_written, 4},
      // Merged or not, two codes of the same width: the indices stay.
      {"same table, a tie", 2, colours({red, red}), {0, 1}, {0, 1}, 2},
      // The table's black padding and a black entry in use are one colour too.
      {"black padding", 3, colours({Bytes{0, 0, 0}, red, blue}), {3, 0, 1, 3}, {0, 0, 1, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CompactOutput out = encode_compact_table(static_cast<std::uint16_t>(c.pixels.size()), 1,
                                                   c.count, c.pixels, nullptr, &c.table);
    ASSERT_EQ(out.result, 0);
    EXPECT_EQ(out.image_at, 13u + 3u * c.kept);
    std::string error;
    Bytes rgb;
    EXPECT_TRUE(giflib_pixels(out.file, error, &rgb) == c.written) << error;
    Bytes expected;
    for (const std::uint8_t p : c.pixels) {
      for (int k = 0; k < 3; ++k) expected.push_back(p < c.count ? c.table[3 * p + k] : 0);
    }
    EXPECT_TRUE(rgb == expected) << "another picture";
    // Encoding both ways to choose prints the progress lines once.
    const test::Encoded designed =
        test::encode_pixels(static_cast<std::uint16_t>(c.pixels.size()), 1,
                            static_cast<std::int16_t>(c.count), c.pixels);
    EXPECT_EQ(out.printed, designed.printed);
  }
}

TEST(CompactWriter, SameDescriptorAndProgressLinesAsTheDesignedWriter) {
  struct Case {
    std::uint16_t width, height;
    int bits;
  };
  for (const Case& c :
       {Case{2, 25, 2}, Case{0, 5, 8}, Case{3, 0, 8}, Case{7, 10, 1}, Case{300, 31, 8}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Bytes pixels(std::size_t{c.width} * c.height, 1);
    const CompactOutput compact = encode_compact(c.width, c.height, c.bits, pixels);
    // The one pixel value, 1, needs a table of 2 entries: the designed writer's screen and
    // descriptor for that table, and a minimum code size of 2 bits.
    const test::Encoded designed = test::encode_pixels(c.width, c.height, 2, pixels);
    EXPECT_EQ(compact.printed, designed.printed);
    EXPECT_TRUE(std::equal(compact.file.begin(), compact.file.begin() + 13, designed.file.begin()));
    EXPECT_EQ(compact.file.at(compact.image_at + 10), 2);
    EXPECT_TRUE(std::equal(compact.file.begin() + static_cast<long>(compact.image_at),
                           compact.file.begin() + static_cast<long>(compact.image_at + 10),
                           designed.file.begin() + static_cast<long>(designed.image_at)));
  }
}

TEST(CompactWriter, FailedWriteReturnsMinusOneAndLeavesTheTableEmpty) {
  const Picture noise = make("noise", 600, 400, 8, [](auto x, auto y) {
    return static_cast<std::uint8_t>((x * 2654435761u ^ y * 2246822519u) >> 9);
  });
  const Picture runs = make("runs", 600, 400, 4, [](auto x, auto y) {
    return static_cast<std::uint8_t>((x / 9 * 7 + y / 5) % 16);
  });
  for (const Picture& picture : {noise, runs}) {
    SCOPED_TRACE(picture.what);
    EXPECT_EQ(
        encode_compact(picture.width, picture.height, picture.bits, picture.pixels, "/dev/full")
            .result,
        -1);
    // Whatever the failed image left in the table must not reach the next one.
    const CompactOutput out =
        encode_compact(picture.width, picture.height, picture.bits, picture.pixels);
    ASSERT_EQ(out.result, 0);
    std::string error;
    EXPECT_TRUE(giflib_pixels(out.file, error) == masked(picture)) << error;
  }
}

// The program's screen width x height from a GIF's screen descriptor; 0 when it is too short.
std::uint64_t screen_pixels(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[10] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return 0;
  return std::uint64_t(head[6] | head[7] << 8) * std::uint64_t(head[8] | head[9] << 8);
}

bool have_program(const char* path) { return std::filesystem::exists(path); }

// Every GIF under folder with a screen of at most 50 Mpixel (larger ones make canvas files of
// gigabytes), in a fixed order.
std::vector<std::string> gifs_under(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".gif" &&
        screen_pixels(entry.path()) <= 50'000'000) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The global table's bytes as a file's screen descriptor sizes it; empty without one.
Bytes global_table(const Bytes& file) {
  if (file.size() < 13 || (file[10] & 0x80) == 0) return {};
  const std::size_t end = std::min(file.size(), 13 + 3 * (std::size_t{2} << (file[10] & 7)));
  return Bytes(file.begin() + 13, file.begin() + static_cast<long>(end));
}

// Converts each input with and without -c (and both with -r as well when render is set): the
// same console bytes and status, and the same picture: giflib reads the same colour at every
// pixel of both outputs, through a table no longer than the designed one's; the rest of the
// screen descriptor is the same. Converting the compact output again gives that picture too, and
// its bytes are the designed output's when compact mode kept the table and the indices; compacting
// it again changes no byte. gifsicle, Pillow and ImageMagick, when present, must read every compact
// output as they read the designed one: the same complaints (none but for empty screens) and the
// same colours.
void convert_both_ways(const std::vector<std::string>& inputs, bool render = false) {
  test::ScratchDir dir(test::ScratchDir::kStay);
  std::string pillow_pairs;
  int converted = 0;
  const bool have_gifsicle = have_program("/usr/bin/gifsicle");
  const std::vector<std::string> mode =
      render ? std::vector<std::string>{"-r"} : std::vector<std::string>{};
  auto run = [&](std::vector<std::string> options, const std::string& in, const std::string& out) {
    options.insert(options.end(), {in, out});
    return test::run_program(dir.path(), options);
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& input = inputs[i];
    SCOPED_TRACE(input);
    const std::string designed = dir.file("d" + std::to_string(i) + ".gif");
    const std::string compact = dir.file("c" + std::to_string(i) + ".gif");
    std::vector<std::string> compact_mode = mode;
    compact_mode.push_back("-c");
    const test::RunResult plain = run(mode, input, designed);
    const test::RunResult small = run(compact_mode, input, compact);
    EXPECT_EQ(small.status, plain.status);
    EXPECT_EQ(small.out, plain.out);
    if (plain.status != 0) continue;
    const Bytes designed_file = test::read_file(designed);
    const Bytes compact_file = test::read_file(compact);
    ASSERT_GE(compact_file.size(), 13u);
    ASSERT_GE(designed_file.size(), 13u);
    std::string designed_error, compact_error;
    Bytes picture, compact_picture;
    const Bytes pixels = giflib_pixels(designed_file, designed_error, &picture);
    const Bytes compact_pixels = giflib_pixels(compact_file, compact_error, &compact_picture);
    EXPECT_TRUE(compact_picture == picture) << "another picture";
    EXPECT_EQ(compact_pixels.size(), pixels.size());
    EXPECT_EQ(compact_error, designed_error);
    const Bytes table = global_table(compact_file);
    const Bytes whole = global_table(designed_file);
    EXPECT_LE(table.size(), whole.size());
    EXPECT_TRUE(std::equal(compact_file.begin(), compact_file.begin() + 10, designed_file.begin()));
    EXPECT_EQ(compact_file[10] & 0xF8, designed_file[10] & 0xF8);
    EXPECT_EQ(compact_file[11], designed_file[11]);
    EXPECT_EQ(compact_file[12], designed_file[12]);

    const std::string again = dir.file("again.gif");
    ASSERT_EQ(test::convert(dir.path(), compact, again).status, 0);
    const Bytes again_file = test::read_file(again);
    std::string again_error;
    Bytes again_picture;
    giflib_pixels(again_file, again_error, &again_picture);
    EXPECT_TRUE(again_picture == picture);
    EXPECT_TRUE(global_table(again_file) == table);
    if (table == whole && compact_pixels == pixels) {
      EXPECT_TRUE(again_file == designed_file);
    }
    ASSERT_EQ(test::run_program(dir.path(), {"-c", compact, again}).status, 0);
    EXPECT_TRUE(test::read_file(again) == compact_file) << "compacting again changed the file";
    ++converted;
    if (have_gifsicle) {
      // Read from standard input, so that the messages do not differ by the file's name; what
      // gifsicle writes back holds the colours it decoded.
      const std::string back = dir.file("back.gif");
      auto gifsicle_says = [&](const std::string& gif) {
        const std::string said = dir.file("said.txt");
        const int status = std::system(
            ("/usr/bin/gifsicle <'" + gif + "' >'" + back + "' 2>'" + said + "'").c_str());
        const Bytes text = test::read_file(said);
        std::string error;
        Bytes colours;
        giflib_pixels(test::read_file(back), error, &colours);
        return std::to_string(status) + ": " + std::string(text.begin(), text.end()) +
               std::to_string(
                   std::hash<std::string>{}(std::string(colours.begin(), colours.end())));
      };
      EXPECT_EQ(gifsicle_says(compact), gifsicle_says(designed));
    }
    pillow_pairs += compact + "\t" + designed + "\n";
  }
  EXPECT_GT(converted, 0);
  if (have_program("/usr/bin/python3") &&
      std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0) {
    const std::string list = dir.file("pairs.tsv");
    std::ofstream(list) << pillow_pairs;
    const std::string script =
        "import os, subprocess, sys\nfrom PIL import Image\nbad = 0\n"
        "for line in open(sys.argv[1]):\n"
        "    a, b = line.rstrip('\\n').split('\\t')\n"
        "    def pixels(name):\n"
        "        try:\n"
        "            return Image.open(name).convert('RGB').tobytes()\n"
        "        except Exception as e:\n"
        "            return type(e).__name__\n"
        "    if pixels(a) != pixels(b):\n"
        "        print('Pillow reads other colours from', a); bad += 1\n"
        "    if os.path.exists('/usr/bin/convert'):\n"
        "        def rgb(name):\n"
        "            r = subprocess.run(['/usr/bin/convert', name, 'rgba:-'], "
        "capture_output=True)\n"
        "            return r.returncode, r.stdout\n"
        "        if rgb(a) != rgb(b):\n"
        "            print('ImageMagick reads other colours from', a); bad += 1\n"
        "sys.exit(1 if bad else 0)\n";
    std::ofstream(dir.file("peer_check.py")) << script;
    EXPECT_EQ(std::system(
                  ("/usr/bin/python3 '" + dir.file("peer_check.py") + "' '" + list + "'").c_str()),
              0);
  }
}

TEST(CompactMode, FixturesConvertAgainToTheDesignedOutput) {
  convert_both_ways(gifs_under(TALVINOR_FIXTURES_DIR));
}

TEST(CompactMode, CorpusConvertsAgainToTheDesignedOutput) {
  if (!std::filesystem::is_directory(TALVINOR_CORPUS_DIR))
    GTEST_SKIP() << "no corpus at " << TALVINOR_CORPUS_DIR;
  convert_both_ways(gifs_under(TALVINOR_CORPUS_DIR));
}

TEST(CompactMode, RenderedFixturesShowTheRenderedPicture) {
  convert_both_ways(gifs_under(TALVINOR_FIXTURES_DIR), true);
}

TEST(CompactMode, RenderedCorpusShowsTheRenderedPicture) {
  if (!std::filesystem::is_directory(TALVINOR_CORPUS_DIR))
    GTEST_SKIP() << "no corpus at " << TALVINOR_CORPUS_DIR;
  convert_both_ways(gifs_under(TALVINOR_CORPUS_DIR), true);
}

}  // namespace
}  // namespace talvinor
