// The quantizer and the histogram it reads: exactness where the colours fit, bounded memory where
// they do not, and the error on the quality frames against the peers' recorded figures.
#include "render/quantizer.h"

#include <gtest/gtest.h>

#include <set>

#include "quality_measure.h"
#include "render/histogram.h"

namespace talvinor {
namespace {

// The best peer's errors on each quality frame, from tests/render/peer_figures.py (ImageMagick
// 6.9.11 -colors or -remap, Pillow 9.4 median cut, fast octree and libimagequant, each undithered
// and dithered).
struct PeerFigures {
  const char* name;
  // RMS error over the channel values, 0 to 255, with no blur; compared with Figures::plain.
  double plain;
  const char* plain_peer;
  // RMS error after both frames are blurred, so it scores the local average that dithering keeps
  // and not its dots; it can't be set against plain.
  double dithered;
  const char* dithered_peer;
};
// Entry i belongs to case i of quality::cases(), so a case added, dropped or moved there needs the
// same change here.
constexpr PeerFigures kPeers[] = {
    {"gradient-256", 6.8321, "Pillow median cut", 2.2663, "Pillow libimagequant FS"},
    {"gradient-16", 24.9947, "Pillow median cut", 15.3650, "Pillow libimagequant FS"},
    {"tiles-256", 2.0488, "Pillow libimagequant", 0.7956, "Pillow libimagequant FS"},
    {"tiles-64", 5.4643, "Pillow libimagequant", 1.9919, "Pillow libimagequant FS"},
    {"few-256", 3.8588, "Pillow libimagequant", 1.7570, "Pillow libimagequant FS"},
    {"photo-2", 32.7456, "ImageMagick", 27.9815, "Pillow libimagequant FS"},
    {"photo-4", 26.3837, "ImageMagick", 20.4059, "Pillow libimagequant FS"},
    {"photo-16", 13.1573, "Pillow libimagequant", 6.6016, "Pillow libimagequant FS"},
    {"photo-64", 6.2866, "Pillow libimagequant", 2.2676, "Pillow libimagequant FS"},
    {"photo-256", 3.3387, "Pillow libimagequant", 0.9665, "ImageMagick FS"},
    {"photo-bw", 108.4439, "ImageMagick -remap", 31.2529, "Pillow FS"},
    {"photo-seven", 98.4557, "ImageMagick -remap", 9.0994, "Pillow FS"},
};

TEST(Quantizer, WithinTheBestPeerOnEveryQualityFrame) {
  const std::vector<quality::Case> cases = quality::cases();
  // Stops the test before the loop can read past the end of kPeers.
  ASSERT_EQ(cases.size(), std::size(kPeers));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const quality::Case& c = cases[i];
    const PeerFigures& peer = kPeers[i];
    SCOPED_TRACE(c.name);
    // Compares the text of the names and ends the whole test on a mismatch, since the figures
    // would then belong to another frame.
    ASSERT_EQ(c.name, peer.name);
    const quality::Figures ours = quality::measure(c);
    // Allows 5 percent over the best peer: for gradient-256 the limit is 1.05 * 6.8321, about
    // 7.17.
    EXPECT_LE(ours.plain, 1.05 * peer.plain) << "best undithered: " << peer.plain_peer;
    EXPECT_LE(ours.dithered, 1.05 * peer.dithered) << "best dithered: " << peer.dithered_peer;
    // The same frame gives the same dithered indices on a second run.
    EXPECT_EQ(quality::measure(c).dithered_indices, ours.dithered_indices);
  }
}

TEST(Histogram, HoldsColoursExactlyWhileTheyFit) {
  Histogram histogram;
  ASSERT_TRUE(histogram.start());
  // Four pixels of 1,2,3, not all adjacent, and one of 200,100,0 (0xC86400). The add below brings
  // the first colour to 4 + 6 = 10.
  const std::uint8_t row[] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 200, 100, 0, 1, 2, 3};
  histogram.add_row(row, 5);
  histogram.add(0x010203, 6);
  ASSERT_EQ(histogram.size(), 2u);
  // At 8 bits a channel nothing has been dropped, so the keys below are the full colours.
  EXPECT_EQ(histogram.bits(), 8);
  EXPECT_EQ(histogram.entry(0).key, 0x010203u);
  EXPECT_EQ(histogram.entry(0).count, 10u);
  EXPECT_EQ(histogram.entry(1).key, 0xC86400u);
  EXPECT_EQ(histogram.entry(1).count, 1u);
}

TEST(Histogram, DropsBitsWhenFullAndKeepsEveryPixelsMean) {
  Histogram histogram;
  ASSERT_TRUE(histogram.start());
  std::uint64_t pixels = 0;
  double sum[3] = {0, 0, 0};
  quality::Rng rng(3);
  // Random 24-bit colours, nearly all distinct, so the table overflows and has to merge entries.
  for (int i = 0; i < 200000; ++i) {
    const auto color = static_cast<Rgb>(rng.next() & 0xFFFFFF);
    const auto n = static_cast<std::uint32_t>(1 + rng.below(3));
    histogram.add(color, n);
    pixels += n;
    // The sums stay whole numbers of at most 200000 * 3 * 255 = 153000000, which a double holds
    // exactly, so the comparison at the end can be strict.
    sum[0] += n * red_of(color);
    sum[1] += n * green_of(color);
    sum[2] += n * blue_of(color);
  }
  EXPECT_LE(histogram.size(), Histogram::kMaxEntries);
  EXPECT_LT(histogram.bits(), 8);
  std::uint64_t counted = 0;
  double means[3] = {0, 0, 0};
  for (std::uint32_t i = 0; i < histogram.size(); ++i) {
    counted += histogram.entry(i).count;
    for (int c = 0; c < 3; ++c) means[c] += static_cast<double>(histogram.entry(i).sum[c]);
    // Each cell's mean lies inside the cell.
    for (int c = 0; c < 3; ++c) {
      // With 5 bits left the shift is 3, and cell value 4 covers channel values 32 to 39.
      const int shift = 8 - histogram.bits();
      const int cell = (c == 0 ? red_of : c == 1 ? green_of : blue_of)(histogram.entry(i).key);
      EXPECT_GE(histogram.mean(i, c), cell << shift);
      EXPECT_LT(histogram.mean(i, c), (cell + 1) << shift);
    }
  }
  // Merging entries must neither lose a pixel nor count one twice.
  EXPECT_EQ(counted, pixels);
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(means[c], sum[c]);
}

TEST(Quantizer, KeepsColoursThatFitAndSplitsTheRest) {
  Histogram histogram;
  ASSERT_TRUE(histogram.start());
  // Three colours for four places: the three come back as they are.
  histogram.add(0x102030, 5);
  histogram.add(0xFF0000, 1);
  histogram.add(0x00FF00, 9);
  std::uint8_t palette[768];
  ASSERT_EQ(quantize(histogram, 4, palette), 3);
  // A set, because the order of the palette's entries is not part of what is checked.
  std::set<Rgb> got;
  for (int i = 0; i < 3; ++i) got.insert(rgb_at(palette, static_cast<std::uint32_t>(i)));
  EXPECT_EQ(got, (std::set<Rgb>{0x102030, 0xFF0000, 0x00FF00}));
  // Two clusters for two places: each becomes its weighted mean.
  ASSERT_TRUE(histogram.start());
  // The restart has to empty the histogram, or the three colours above would pull on the means.
  // Here red is (10 + 3 * 20) / 4 = 17.5, rounded to 18, and (2 * 250 + 2 * 240) / 4 = 245.
  histogram.add(rgb_of(10, 10, 10), 1);
  histogram.add(rgb_of(20, 10, 10), 3);
  histogram.add(rgb_of(250, 240, 230), 2);
  histogram.add(rgb_of(240, 240, 230), 2);
  ASSERT_EQ(quantize(histogram, 2, palette), 2);
  got.clear();
  for (int i = 0; i < 2; ++i) got.insert(rgb_at(palette, static_cast<std::uint32_t>(i)));
  EXPECT_EQ(got, (std::set<Rgb>{rgb_of(18, 10, 10), rgb_of(245, 240, 230)}));
}

TEST(Quantizer, GivesAtMostNColoursForEveryN) {
  const quality::Frame frame = quality::photo(9);
  Histogram histogram;
  ASSERT_TRUE(histogram.start());
  for (int y = 0; y < frame.height; ++y) {
    histogram.add_row(frame.rgb.data() + 3 * y * frame.width,
                      static_cast<std::uint32_t>(frame.width));
  }
  // Above any possible RMS error, which is at most 255, so the first n passes.
  double last = 1e9;
  for (int n : {2, 3, 7, 8, 100, 255, 256}) {
    SCOPED_TRACE(n);
    std::uint8_t palette[768];
    // One histogram serves every n, so quantize must leave its contents fit for the next call.
    const std::uint16_t count = quantize(histogram, static_cast<std::uint16_t>(n), palette);
    EXPECT_EQ(count, n);
    // The name and the fixed palette stay empty: with n above 0, measure builds its own histogram
    // and palette from the frame.
    quality::Case c{"", frame, n, {}};
    const double error = quality::measure(c).plain;
    // Strict, so even the steps from 7 to 8 and from 255 to 256 have to lower the error.
    EXPECT_LT(error, last);  // more colours, less error
    last = error;
  }
}

}  // namespace
}  // namespace talvinor
