#include "encode/image_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "encode/row_source.h"
#include "encode/three_slot_table.h"
#include "gif/screen_writer.h"
#include "support/decode_harness.h"
#include "support/encode_harness.h"
#include "support/gif_builder.h"
#include "support/reference_encoder.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::encode_pixels;
using test::Encoded;
using test::reference_encode;

Bytes image_bytes(const Encoded& encoded) {
  Bytes image(encoded.file.begin() + static_cast<long>(encoded.image_at), encoded.file.end());
  image.pop_back();  // the trailer
  return image;
}

Bytes data_of(const Encoded& encoded) {
  return test::join_sub_blocks(encoded.file, encoded.image_at + 11);
}

TEST(ImageWriter, OnePixelCanvases) {
  EXPECT_EQ(image_bytes(encode_pixels(1, 1, 256, {7})),
            (Bytes{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x07, 0x08, 0x04, 0x00, 0x0F, 0x04, 0x04, 0x00}));
  EXPECT_EQ(image_bytes(encode_pixels(1, 1, 2, {1})),
            (Bytes{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x01, 0x02, 0x02, 0x4C, 0x01, 0x00}));
}

TEST(ImageWriter, EmptyCanvasHoldsOnlyClearAndEndCodes) {
  const Encoded zero_height = encode_pixels(3, 0, 256, {});
  EXPECT_EQ(image_bytes(zero_height),
            (Bytes{0x2C, 0, 0, 0, 0, 3, 0, 0, 0, 0x07, 0x08, 0x03, 0x00, 0x03, 0x02, 0x00}));
  EXPECT_EQ(zero_height.printed, "");
  const Encoded zero_width = encode_pixels(0, 5, 256, {});
  EXPECT_EQ(data_of(zero_width), (Bytes{0x00, 0x03, 0x02}));
  EXPECT_EQ(zero_width.printed, "  ... working on line 0 of 5\r");
}

TEST(ImageWriter, ProgressEveryTenRows) {
  EXPECT_EQ(encode_pixels(2, 25, 4, Bytes(50, 1)).printed,
            "  ... working on line 0 of 25\r  ... working on line 10 of 25\r"
            "  ... working on line 20 of 25\r");
}

TEST(ImageWriter, MinimumCodeSizeByTableSize) {
  struct Case {
    std::int16_t count;
    std::uint8_t min_code_size;
  };
  for (const Case& c : {Case{2, 2}, Case{4, 2}, Case{8, 3}, Case{16, 4}, Case{32, 5}, Case{64, 6},
                        Case{128, 7}, Case{256, 8}}) {
    SCOPED_TRACE(c.count);
    const Encoded encoded = encode_pixels(1, 1, c.count, {0});
    EXPECT_EQ(encoded.file[encoded.image_at + 9], c.min_code_size - 1);
    EXPECT_EQ(encoded.file[encoded.image_at + 10], c.min_code_size);
  }
}

TEST(ImageWriter, ValuesBeyondTheTableAreMasked) {
  // With 16 colours only the low four bits count: 243 and 51 are pixel 3, so the stream must be
  // the one for four pixels 3 (unmasked, 243 would go out as a code of its own and the strings
  // built after it would differ).
  const Encoded encoded = encode_pixels(4, 1, 16, {243, 3, 51, 3});
  EXPECT_EQ(data_of(encoded), data_of(encode_pixels(4, 1, 16, {3, 3, 3, 3})));
  const test::ImageSpec spec{4, 1, 0, 0, 4, 1, false, 4};
  const Bytes data(encoded.file.begin() + static_cast<long>(encoded.image_at + 10),
                   encoded.file.end());
  EXPECT_EQ(test::decode_image(spec, data).canvas, (Bytes{3, 3, 3, 3}));
}

// Canvases of several kinds, for comparing the encoder with the literal reference and for decoding
// its output again.
struct SampleCanvas {
  std::string what;
  std::uint16_t width, height;
  std::int16_t count;
  Bytes pixels;
};

std::vector<SampleCanvas> sample_canvases() {
  std::mt19937 random(11);
  auto make = [&](std::string what, std::uint16_t w, std::uint16_t h, std::int16_t count,
                  auto pixel) {
    SampleCanvas c{std::move(what), w, h, count, {}};
    for (std::uint32_t i = 0; i < std::uint32_t{w} * h; ++i)
      c.pixels.push_back(pixel(i % w, i / w));
    return c;
  };
  std::vector<SampleCanvas> canvases;
  canvases.push_back(make("dithered 256", 300, 200, 256,
                          [&](auto, auto) { return static_cast<std::uint8_t>(random()); }));
  canvases.push_back(make("noise of 4", 400, 100, 4,
                          [&](auto, auto) { return static_cast<std::uint8_t>(random() % 4); }));
  canvases.push_back(make("noise of 2", 300, 300, 2,
                          [&](auto, auto) { return static_cast<std::uint8_t>(random() % 2); }));
  canvases.push_back(make("one colour", 700, 300, 256, [](auto, auto) { return std::uint8_t{9}; }));
  canvases.push_back(make("stripes", 640, 200, 16, [](auto x, auto y) {
    return static_cast<std::uint8_t>((x / 37 + y / 11) % 16);
  }));
  canvases.push_back(make("gradient", 256, 256, 256,
                          [](auto x, auto y) { return static_cast<std::uint8_t>((x + y) / 2); }));
  canvases.push_back(make("runs", 1000, 120, 8, [&](auto x, auto) {
    return static_cast<std::uint8_t>((x * 2654435761u >> 28) % 8 == 0 ? random() % 8 : 3);
  }));
  canvases.push_back(make("values above the table", 50, 50, 8,
                          [&](auto, auto) { return static_cast<std::uint8_t>(random()); }));
  // Long runs of index 0 across rows and table resets, the encoder's jump along zeros: with rare
  // specks, and as values that the mask turns into 0.
  canvases.push_back(make("zeros with specks", 2000, 300, 256, [&](auto, auto) {
    return static_cast<std::uint8_t>(random() % 1500 == 0 ? 1 + random() % 255 : 0);
  }));
  canvases.push_back(make("zeros from above the table", 900, 200, 4, [&](auto x, auto y) {
    return static_cast<std::uint8_t>((x + 7 * y) % 613 == 0 ? 1 : 4 * (random() % 64));
  }));
  // Bands of noise and of flat colour, so that table epochs take the two lookups in turn and an
  // epoch of one lookup follows one of the other in the middle of a row, with a table of 256
  // colours and with a masked one.
  auto bands = [&](auto x, auto y) {
    const bool noisy = (y / 40) % 2 == 0 || (x > 700 && y % 40 < 20);
    return static_cast<std::uint8_t>(noisy ? random() : (x / 300 + y / 40) % 3);
  };
  canvases.push_back(make("bands of noise and flat colour", 1000, 400, 256, bands));
  canvases.push_back(make("bands through a mask", 1000, 400, 32, bands));
  return canvases;
}

TEST(ImageWriter, SameCodesAsTheLiteralStringTable) {
  for (const SampleCanvas& c : sample_canvases()) {
    SCOPED_TRACE(c.what);
    const Encoded encoded = encode_pixels(c.width, c.height, c.count, c.pixels);
    ASSERT_EQ(encoded.result, 0);
    const auto reference = reference_encode(c.pixels, c.width, c.height, c.count);
    EXPECT_EQ(data_of(encoded), test::pack_codes(reference.codes));
  }
}

TEST(ImageWriter, SameCodesWhenTheThreeSlotTableIsLaidOutAgain) {
  // With no moves allowed, every string whose three slots are taken makes the encoder lay the
  // table out for the runs lookup and go on with that: the codes must not change.
  set_relocation_limit(0);
  for (const SampleCanvas& c : sample_canvases()) {
    SCOPED_TRACE(c.what);
    const Encoded encoded = encode_pixels(c.width, c.height, c.count, c.pixels);
    ASSERT_EQ(encoded.result, 0);
    const auto reference = reference_encode(c.pixels, c.width, c.height, c.count);
    EXPECT_EQ(data_of(encoded), test::pack_codes(reference.codes));
  }
  reset_relocation_limit();
}

TEST(ImageWriter, OutputDecodesToTheCanvas) {
  for (const SampleCanvas& c : sample_canvases()) {
    SCOPED_TRACE(c.what);
    const Encoded encoded = encode_pixels(c.width, c.height, c.count, c.pixels);
    int bits = 1;
    while ((1 << bits) < c.count) ++bits;
    const test::ImageSpec spec{c.width, c.height, 0,     0,
                               c.width, c.height, false, static_cast<std::uint8_t>(bits)};
    const Bytes data(encoded.file.begin() + static_cast<long>(encoded.image_at + 10),
                     encoded.file.end());
    Bytes masked = c.pixels;
    for (auto& p : masked) p = static_cast<std::uint8_t>(p & (c.count - 1));
    const auto decoded = test::decode_image(spec, data);
    EXPECT_EQ(decoded.outcome, DecodeOutcome::kEnded);
    EXPECT_EQ(decoded.canvas, masked);
  }
}

// Runs of random length and colour: with this seed the store limit is passed at the code that
// assigns 2,047, so the clear code after it must go out one bit wider.
Bytes runs_passing_the_store_limit_at_max_code() {
  std::mt19937 random(435);
  Bytes pixels;
  while (pixels.size() < 120000) {
    const auto length = static_cast<unsigned>(1 + random() % 55);
    const auto colour = static_cast<std::uint8_t>(random() % 2);
    pixels.insert(pixels.end(), length, colour);
  }
  pixels.resize(120000);
  return pixels;
}

TEST(ImageWriter, EveryCodeGoesOutAtTheWidthADecoderReadsIt) {
  std::vector<SampleCanvas> canvases = sample_canvases();
  // The end code after a last code that makes a decoder widen (4 bits to 5 here).
  canvases.push_back(
      {"end code after a widening", 14, 1, 4, {0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2}});
  canvases.push_back(
      {"reset at max_code", 400, 300, 2, runs_passing_the_store_limit_at_max_code()});
  for (const SampleCanvas& c : canvases) {
    SCOPED_TRACE(c.what);
    const auto reference = reference_encode(c.pixels, c.width, c.height, c.count);
    std::vector<std::uint16_t> values;
    for (const test::Code& code : reference.codes) values.push_back(code.value);
    const Encoded encoded = encode_pixels(c.width, c.height, c.count, c.pixels);
    const std::uint8_t min_code_size = encoded.file[encoded.image_at + 10];
    EXPECT_EQ(data_of(encoded), test::pack_as_decoder_reads(min_code_size, values));
    EXPECT_EQ(data_of(encoded), test::pack_codes(reference.codes));
  }
  EXPECT_FALSE(reference_encode(canvases.back().pixels, 400, 300, 2).widened_clears.empty());
}

TEST(ImageWriter, ResetPoints) {
  const auto canvases = sample_canvases();
  // The code limit: the reset follows the 3,837th string code with 256 colours, the 4,089th with
  // 4; the clear code then stands behind that code and the one for the pixel that passed it.
  const auto dithered =
      reference_encode(canvases[0].pixels, canvases[0].width, canvases[0].height, 256);
  ASSERT_FALSE(dithered.resets.empty());
  EXPECT_EQ(dithered.resets[0], 1u + 3837u + 1u);
  const auto four = reference_encode(canvases[1].pixels, canvases[1].width, canvases[1].height, 4);
  ASSERT_FALSE(four.resets.empty());
  EXPECT_EQ(four.resets[0], 1u + 4089u + 1u);
  // The store limit: one colour passes it at the 48,517th pixel, storing the 312-pixel string.
  const auto flat =
      reference_encode(canvases[3].pixels, canvases[3].width, canvases[3].height, 256);
  ASSERT_FALSE(flat.reset_pixels.empty());
  EXPECT_EQ(flat.reset_pixels[0], 48516u);
  EXPECT_EQ(flat.resets[0], 1u + 311u + 1u);
  EXPECT_EQ(flat.codes[flat.resets[0] - 1].value, 9);
  // The program's encoder must reset at the same points: its stream is the reference's, code for
  // code.
  for (const SampleCanvas* c : {&canvases[0], &canvases[1], &canvases[3]}) {
    SCOPED_TRACE(c->what);
    const auto reference = reference_encode(c->pixels, c->width, c->height, c->count);
    EXPECT_EQ(data_of(encode_pixels(c->width, c->height, c->count, c->pixels)),
              test::pack_codes(reference.codes));
  }
}

TEST(ImageWriter, ResetOnTheLastPixel) {
  const Bytes pixels(48517, 9);
  const Encoded encoded = encode_pixels(48517, 1, 256, pixels);
  const auto reference = reference_encode(pixels, 48517, 1, 256);
  ASSERT_EQ(reference.reset_pixels, (std::vector<std::size_t>{48516}));
  const auto& codes = reference.codes;
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes[codes.size() - 3].value, 9);
  EXPECT_EQ(codes[codes.size() - 2].value, 256);
  EXPECT_EQ(codes[codes.size() - 1].value, 257);
  EXPECT_EQ(data_of(encoded), test::pack_codes(codes));
}

TEST(ImageWriter, WidthGrowsWhereADecoderWidens) {
  // With 256 colours the code at which 512 is assigned is still 9 bits wide, every later one 10.
  const auto canvases = sample_canvases();
  const SampleCanvas& dithered = canvases[0];
  const auto reference = reference_encode(dithered.pixels, dithered.width, dithered.height, 256);
  // codes[0] is the clear code; codes[k] assigns 257 + k.
  EXPECT_EQ(reference.codes[255].width, 9);
  EXPECT_EQ(reference.codes[256].width, 10);
  EXPECT_EQ(reference.codes[767].width, 10);
  EXPECT_EQ(reference.codes[768].width, 11);
}

#if defined(__linux__)
// Rows from memory, noting the last row begun, which is where the progress line would come. From
// row fail_from on, the output goes to a device on which every write fails.
class FailingRows : public RowSource {
 public:
  FailingRows(const Bytes& pixels, std::uint16_t width, GifWriter* file, std::uint16_t fail_from)
      : pixels_(pixels), width_(width), file_(file), fail_from_(fail_from) {}
  ~FailingRows() override {
    if (full_ != nullptr) {
      file_->stream = kept_;
      std::fclose(full_);
    }
  }
  void begin_row(std::uint16_t y) override {
    last_begun = y;
    if (y == fail_from_) {
      full_ = std::fopen("/dev/full", "wb");
      ASSERT_NE(full_, nullptr);
      std::setvbuf(full_, nullptr, _IONBF, 0);
      kept_ = file_->stream;
      file_->stream = full_;
    }
  }
  const std::uint8_t* row(std::uint16_t y) override {
    return pixels_.data() + std::size_t{y} * width_;
  }
  int last_begun = -1;

 private:
  const Bytes& pixels_;
  std::uint16_t width_;
  GifWriter* file_;
  std::uint16_t fail_from_;
  std::FILE* full_ = nullptr;
  std::FILE* kept_ = nullptr;
};

// The row in which the encoder emits the first code from row fail_from on that writes a
// sub-block, worked out from the reference's codes: a code goes out at the pixel after its string,
// and the code of the pixel that passed a limit at that pixel; the height when the sub-block goes
// out after the last row.
int row_of_first_write(const test::ReferenceCodes& reference, std::uint16_t width,
                       int min_code_size, std::uint32_t fail_from) {
  const int clear = 1 << min_code_size;
  std::vector<std::uint32_t> length(4096, 1);
  std::uint32_t at = 0;  // the pixel where the pending string begins
  int next_code = clear + 2;
  std::uint32_t previous_length = 0;  // of the code before, 0 right after a clear
  std::uint32_t bits = 8;             // in the sub-block being filled, from its first data byte
  for (std::size_t i = 0; i < reference.codes.size(); ++i) {
    const test::Code& code = reference.codes[i];
    std::uint32_t emitted_at = at;  // the clear and end codes: where the last string ended
    if (code.value == clear) {
      previous_length = 0;
      next_code = clear + 2;
    } else if (code.value != clear + 1) {
      const std::uint32_t own = code.value < next_code ? length[code.value] : previous_length + 1;
      if (previous_length > 0 && next_code < 4096) length[next_code++] = previous_length + 1;
      const bool before_a_clear =
          i + 1 < reference.codes.size() && reference.codes[i + 1].value == clear;
      at += own;
      emitted_at = before_a_clear && own == 1 ? at - 1 : at;
      previous_length = own;
    }
    bits += static_cast<std::uint32_t>(code.width);
    const bool last = i + 1 == reference.codes.size();
    if (bits / 8 > 251 || last) {  // the byte being filled lies past index 251, or the end code
      if (emitted_at / width >= fail_from) return static_cast<int>(emitted_at / width);
      bits -= (bits / 8 - 1) * 8;  // the data bytes before the one being filled went out
    }
  }
  return -1;
}

TEST(ImageWriter, AFailedWriteStopsInTheRowOfItsCode) {
  // The three-slot lookup packs its codes at each row's end, so a write that fails must still
  // end the image in the row whose code wrote the sub-block, before the next row (and its
  // progress line) begins.
  const auto canvases = sample_canvases();
  for (const SampleCanvas* c : {&canvases[0], &canvases[3], &canvases[10], &canvases[11]}) {
    const auto reference = reference_encode(c->pixels, c->width, c->height, c->count);
    int bits = 1;
    while ((1 << bits) < c->count) ++bits;
    const int min_code_size = std::max(bits, 2);
    for (const int from : {1, 7, 40, 41, 150, 199}) {
      const auto fail_from = static_cast<std::uint16_t>(from);
      SCOPED_TRACE(c->what + ", failing from row " + std::to_string(fail_from));
      const int want_row = row_of_first_write(reference, c->width, min_code_size, fail_from);
      ASSERT_GE(want_row, 0);
      test::ScratchDir dir;
      GifWriter* file = test::open_writer("out.gif");
      ASSERT_NE(file, nullptr);
      std::uint8_t palette[768] = {};
      ASSERT_EQ(gif_write_screen(file, c->width, c->height, c->count, palette, 8), 0);
      {
        FailingRows rows(c->pixels, c->width, file, fail_from);
        EXPECT_EQ(gif_write_image(file, c->width, c->height, 0, 0, rows), -1);
        EXPECT_EQ(rows.last_begun, std::min<int>(want_row, c->height - 1));
      }
      gif_discard(file);
    }
  }
}
#endif

}  // namespace
}  // namespace talvinor
