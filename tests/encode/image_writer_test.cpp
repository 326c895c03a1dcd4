#include "encode/image_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/decode_harness.h"
#include "support/encode_harness.h"
#include "support/gif_builder.h"
#include "support/reference_encoder.h"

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

}  // namespace
}  // namespace talvinor
