#include "decode/lzw_decoder.h"

#include <gtest/gtest.h>

#include "support/decode_harness.h"
#include "support/gif_builder.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::decode_image;
using test::ImageSpec;

// The minimum code size byte, the codes packed at the widths a standard decoder reads them, and the
// terminator.
Bytes image_data(std::uint8_t min_code_size, const std::vector<std::uint16_t>& codes) {
  const Bytes packed = test::pack_as_decoder_reads(min_code_size, codes);
  Bytes data{min_code_size};
  const Bytes framed = test::frame_sub_blocks(packed);
  data.insert(data.end(), framed.begin(), framed.end());
  return data;
}

TEST(LzwDecoder, SmallImageWithAWidthChange) {
  const ImageSpec spec{2, 2, 0, 0, 2, 2};
  const auto decoded = decode_image(spec, {0x02, 0x02, 0x4C, 0x5C, 0x00, 0x3B});
  EXPECT_EQ(decoded.outcome, DecodeOutcome::kEnded);
  EXPECT_EQ(decoded.canvas, (Bytes{1, 1, 1, 1}));
  EXPECT_EQ(decoded.next_byte, 0x3B);  // the terminator was read: the walk goes on at the trailer
}

TEST(LzwDecoder, DataAfterTheEndCodeIsPassedOver) {
  // The end code, then three bytes more in the same sub-block and a sub-block after it: none of
  // them may reach the block walk, which goes on after the terminator.
  const ImageSpec spec{2, 1, 0, 0, 2, 1};
  Bytes packed = test::pack_as_decoder_reads(2, {4, 1, 2, 5});
  packed.insert(packed.end(), {0x2C, 0x21, 0x3B});
  Bytes data = test::GifBuilder().data(2, packed).bytes();
  data.insert(data.end() - 1, {0x03, 0x2C, 0x21, 0x3B});
  data.push_back(0x3B);
  const auto decoded = decode_image(spec, data);
  EXPECT_EQ(decoded.outcome, DecodeOutcome::kEnded);
  EXPECT_EQ(decoded.canvas, (Bytes{1, 2}));
  EXPECT_EQ(decoded.next_byte, 0x3B);
  EXPECT_EQ(decode_image(spec, Bytes(data.begin(), data.end() - 2)).outcome,
            DecodeOutcome::kInputEnded);  // no terminator before the input's end
}

TEST(LzwDecoder, InterlacedRowOrder) {
  struct Case {
    std::uint16_t height;
    Bytes rows;  // the row each successive pixel lands on
  };
  const Case cases[] = {
      {9, {0, 8, 4, 2, 6, 1, 3, 5, 7}}, {5, {0, 4, 2, 1, 3}}, {2, {0, 1}}, {1, {0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    const ImageSpec spec{1, 12, 0, 0, 1, c.height, true, 4};
    Bytes pixels;
    for (std::uint8_t i = 1; i <= c.height + 3; ++i) pixels.push_back(i);  // three surplus pixels
    const auto decoded =
        decode_image(spec, test::GifBuilder().data(4, test::plain_lzw(4, pixels)).bytes());
    ASSERT_EQ(decoded.outcome, DecodeOutcome::kEnded);
    Bytes expected(12, 0);
    for (std::size_t i = 0; i < c.rows.size(); ++i)
      expected[c.rows[i]] = static_cast<std::uint8_t>(i + 1);
    EXPECT_EQ(decoded.canvas, expected);  // surplus pixels are dropped, not painted below
  }
}

TEST(LzwDecoder, PlainImageDropsSurplusPixels) {
  const ImageSpec spec{2, 4, 0, 0, 2, 2};
  const auto decoded =
      decode_image(spec, test::GifBuilder().data(2, test::plain_lzw(2, {1, 2, 3, 1, 2})).bytes());
  EXPECT_EQ(decoded.outcome, DecodeOutcome::kEnded);
  EXPECT_EQ(decoded.canvas, (Bytes{1, 2, 3, 1, 0, 0, 0, 0}));
}

TEST(LzwDecoder, ClippedToTheScreenAndToTheImage) {
  struct Case {
    const char* what;
    ImageSpec spec;
    Bytes screen;
  };
  const Case cases[] = {
      {"past the right edge", {3, 2, 2, 0, 2, 2}, {0, 0, 1, 0, 0, 3}},
      {"past the bottom", {2, 2, 1, 1, 2, 2}, {0, 0, 0, 1}},
      {"zero width", {2, 2, 0, 0, 0, 2}, {0, 0, 0, 0}},
      {"zero height", {2, 2, 0, 0, 2, 0}, {0, 0, 0, 0}},
      {"far off the screen", {2, 2, 65535, 65535, 2, 2}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto decoded = decode_image(
        c.spec, test::GifBuilder().data(2, test::plain_lzw(2, {1, 2, 3, 1, 2, 3})).bytes());
    EXPECT_EQ(decoded.outcome, DecodeOutcome::kEnded);
    EXPECT_EQ(decoded.canvas, c.screen);
  }
}

TEST(LzwDecoder, InterlacedPassesDoNotWrapInSixteenBits) {
  // 65,535 rows of one pixel on a screen of 1 x 9: pass 0 must end after row 65,528.
  const ImageSpec spec{1, 9, 0, 0, 1, 65535, true, 1};
  Bytes pixels(65535 / 8 + 1, 1);  // every row of pass 0
  pixels.push_back(2);             // the first row of pass 1: row 4
  const auto decoded =
      decode_image(spec, test::GifBuilder().data(2, test::plain_lzw(2, pixels)).bytes());
  EXPECT_EQ(decoded.canvas, (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 1}));
}

TEST(LzwDecoder, RootsAreTheCodesBelowTheClearCode) {
  // A 2-colour table at minimum code size 2: codes 2 and 3 are the pixels 2 and 3.
  const ImageSpec two{4, 1, 0, 0, 4, 1, false, 1};
  EXPECT_EQ(decode_image(two, image_data(2, {4, 2, 3, 1, 0, 5})).canvas, (Bytes{2, 3, 1, 0}));
  // A 256-colour table at minimum code size 4: code 18 is an entry (3, 4), never a root.
  const ImageSpec wide{4, 1, 0, 0, 4, 1, false, 8};
  EXPECT_EQ(decode_image(wide, image_data(4, {16, 3, 4, 18, 17})).canvas, (Bytes{3, 4, 3, 4}));
}

TEST(LzwDecoder, ClearCodeCorners) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> codes;
    Bytes pixels;
  };
  const Case cases[] = {
      {"code of next_code or above after a clear is one pixel 0", {4, 7, 1, 5}, {0, 1, 0, 0}},
      {"runs of clear codes act as one", {4, 4, 4, 2, 4, 4, 3, 5}, {2, 3, 0, 0}},
      {"a clear code then the end code", {4, 5}, {0, 0, 0, 0}},
      {"no leading clear code", {1, 2, 6, 5}, {1, 2, 1, 2}},
      // The string before it (1 2) has different first and last pixels, so taking the wrong one
      // shows: 1 2 1 is right, 1 2 2 is not.
      {"a code equal to next_code", {4, 1, 2, 6, 8, 5}, {1, 2, 1, 2, 1, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto width = static_cast<std::uint16_t>(c.pixels.size());
    const ImageSpec spec{width, 1, 0, 0, width, 1, false, 2};
    const auto decoded = decode_image(spec, image_data(2, c.codes));
    EXPECT_EQ(decoded.outcome, DecodeOutcome::kEnded);
    EXPECT_EQ(decoded.canvas, c.pixels);
  }
}

TEST(LzwDecoder, CodeAboveNextCodeStopsTheImage) {
  const ImageSpec spec{4, 1, 0, 0, 4, 1, false, 2};
  Bytes data = image_data(2, {4, 1, 7, 1, 1, 1, 1, 1, 1, 1, 1, 5});
  data.push_back(0x3B);
  const auto decoded = decode_image(spec, data);
  EXPECT_EQ(decoded.outcome, DecodeOutcome::kStoppedEarly);
  EXPECT_EQ(decoded.canvas, (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(decoded.next_byte, 0x3B);  // the rest of the data was passed over
}

TEST(LzwDecoder, AnImageCutShortKeepsWhatLayBehindItsLastPixel) {
  // Short strings go into the row as wider stores whose spare bytes the next pixels overwrite;
  // when the data stops first, the pixels behind the last one keep what the canvas held.
  const std::vector<std::uint16_t> four_pixels{4, 1, 2, 6};  // 1 2, then entry 6: 1 2
  Bytes ran_out{2};
  // Five pixels in exactly two bytes (the fifth code is 4 bits wide), then no end code and no
  // terminator.
  const Bytes packed = test::pack_as_decoder_reads(2, {4, 1, 2, 6, 1});
  ran_out.push_back(static_cast<std::uint8_t>(packed.size()));
  ran_out.insert(ran_out.end(), packed.begin(), packed.end());
  std::vector<std::uint16_t> ended = four_pixels;
  ended.push_back(5);
  std::vector<std::uint16_t> bad_code = four_pixels;
  bad_code.insert(bad_code.end(), {9, 1, 5});
  struct Case {
    const char* what;
    std::uint16_t left;
    std::uint16_t width;
    Bytes data;
    DecodeOutcome outcome;
    std::size_t pixels;
  };
  const Case cases[] = {
      {"end code", 0, 20, image_data(2, ended), DecodeOutcome::kEnded, 4},
      {"end code, image narrower than the screen", 3, 12, image_data(2, ended),
       DecodeOutcome::kEnded, 4},
      {"data run out", 0, 20, ran_out, DecodeOutcome::kInputEnded, 5},
      {"code above the next entry", 2, 16, image_data(2, bad_code), DecodeOutcome::kStoppedEarly,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageSpec spec{20, 2, c.left, 0, c.width, 2, false, 2};
    spec.background = 9;
    Bytes expected(40, 9);
    for (std::size_t i = 0; i < c.pixels; ++i) expected[c.left + i] = i % 2 == 0 ? 1 : 2;
    const auto decoded = decode_image(spec, c.data);
    EXPECT_EQ(decoded.outcome, c.outcome);
    EXPECT_EQ(decoded.canvas, expected);
  }
}

TEST(LzwDecoder, MinimumCodeSizeOutOfRange) {
  for (const std::uint8_t size : std::initializer_list<std::uint8_t>{0, 1, 9, 12, 255}) {
    SCOPED_TRACE(int{size});
    const auto decoded = decode_image(ImageSpec{}, {size, 0x01, 0xFF, 0x00, 0x3B});
    EXPECT_EQ(decoded.outcome, DecodeOutcome::kBadCodeSize);
    EXPECT_EQ(decoded.canvas, Bytes(16, 0));
    EXPECT_EQ(decoded.next_byte, 0x3B);  // the data was passed over unread
  }
  EXPECT_EQ(decode_image(ImageSpec{}, {}).outcome, DecodeOutcome::kInputEnded);
}

TEST(LzwDecoder, FullTableKeepsDecodingTwelveBitCodes) {
  // Alternating roots fill the table (entry k holds the two pixels of codes k - 6 and k - 5 after
  // the clear), then codes go on at 12 bits without a clear: 4095 and 6 are plain lookups.
  std::vector<std::uint16_t> codes{4};
  Bytes expected;
  for (int i = 0; i < 4091; ++i) {
    codes.push_back(static_cast<std::uint16_t>(i % 2));
    expected.push_back(static_cast<std::uint8_t>(i % 2));
  }
  for (const std::uint16_t code : std::initializer_list<std::uint16_t>{4095, 6, 1, 4095}) {
    codes.push_back(code);
    if (code == 4095) {
      expected.insert(expected.end(), {1, 0});  // entry 4095: roots 4089 and 4090
    } else if (code == 6) {
      expected.insert(expected.end(), {0, 1});
    } else {
      expected.push_back(1);
    }
  }
  codes.push_back(5);
  const auto width = static_cast<std::uint16_t>(expected.size());
  const ImageSpec spec{width, 1, 0, 0, width, 1, false, 1};
  const auto decoded = decode_image(spec, image_data(2, codes));
  EXPECT_EQ(decoded.outcome, DecodeOutcome::kEnded);
  EXPECT_EQ(decoded.canvas, expected);
}

TEST(LzwDecoder, LongStringsArePlacedWholeAndInOrder) {
  // Growing strings of one colour, and a ramp, decode to what they encode across row ends.
  Bytes flat(5000, 3);
  std::vector<std::uint16_t> codes{256};
  std::uint16_t next = 258;
  std::size_t placed = 0;
  codes.push_back(3);
  placed = 1;
  for (std::size_t len = 2; placed + len <= flat.size() && next < 4095; ++len, ++next) {
    codes.push_back(next);  // the entry just defined holds len pixels of 3
    placed += len;
  }
  codes.push_back(257);
  const ImageSpec spec{77, 80, 0, 0, 77, 80, false, 8};
  const auto decoded = decode_image(spec, image_data(8, codes));
  EXPECT_EQ(decoded.outcome, DecodeOutcome::kEnded);
  EXPECT_EQ(std::count(decoded.canvas.begin(), decoded.canvas.end(), 3), static_cast<long>(placed));
  EXPECT_EQ(decoded.canvas[placed - 1], 3);
  EXPECT_EQ(decoded.canvas[placed], 0);
}

}  // namespace
}  // namespace talvinor
