#include "encode/renumber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace talvinor {
namespace {

// Rows held in memory; rows from stop_at on do not come.
class HeldRows : public RowSource {
 public:
  HeldRows(std::uint16_t width, std::vector<std::uint8_t> pixels, std::uint32_t stop_at = 65536)
      : width_(width), pixels_(std::move(pixels)), stop_at_(stop_at) {}
  void begin_row(std::uint16_t) override {}
  const std::uint8_t* row(std::uint16_t y) override {
    return y < stop_at_ ? pixels_.data() + std::size_t{y} * width_ : nullptr;
  }

 private:
  std::uint16_t width_;
  std::vector<std::uint8_t> pixels_;
  std::uint32_t stop_at_;
};

// 256 distinct colours, or with entry 255 the colour of entry 0.
std::vector<std::uint8_t> palette(bool duplicate) {
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < 256; ++i) {
    rgb.insert(rgb.end(), {static_cast<std::uint8_t>(i), 7, static_cast<std::uint8_t>(255 - i)});
  }
  if (duplicate) std::copy(rgb.begin(), rgb.begin() + 3, rgb.end() - 3);
  return rgb;
}

TEST(Renumber, StopsReadingOnceNoShorterTableCanHoldTheColours) {
  // 200 rows of 256: the first shows indices 0 to 199, every later row all 256.
  constexpr std::uint16_t kWidth = 256, kHeight = 200;
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<std::uint8_t>(i < kWidth ? i % 200 : i % 256);
  }
  struct Case {
    const char* what;
    bool duplicate;
    std::uint32_t rows_read;
    bool renumbered;
  };
  // Without duplicates the first row settles it; with two entries of one colour, the row that
  // shows both of them (the second) settles that they merge.
  for (const Case& c : {Case{"distinct", false, 1, false}, Case{"a duplicate", true, 2, true}}) {
    SCOPED_TRACE(c.what);
    HeldRows rows(kWidth, pixels);
    const std::vector<std::uint8_t> rgb = palette(c.duplicate);
    ColourPlan apart;
    const ColourPlan plan = plan_colours(kWidth, kHeight, 256, rgb.data(), rows, &apart);
    EXPECT_EQ(plan.rows_read, c.rows_read);
    EXPECT_EQ(plan.renumbered, c.renumbered);
    EXPECT_EQ(plan.merged, c.duplicate);
    EXPECT_EQ(plan.bits, 8);
    if (c.duplicate) {
      EXPECT_EQ(plan.map[255], 0) << "entry 255 shows entry 0's colour";
      EXPECT_EQ(plan.map[200], 200);
      // Without the merge no table is shorter: the writer weighs the indices as they are.
      EXPECT_FALSE(apart.renumbered);
      EXPECT_EQ(apart.bits, 8);
    }
  }
  // A picture of 100 colours may yet fit a shorter table: every row is read.
  std::vector<std::uint8_t> few(pixels.size());
  for (std::size_t i = 0; i < few.size(); ++i) few[i] = static_cast<std::uint8_t>(i % 100 * 2);
  HeldRows rows(kWidth, few);
  const std::vector<std::uint8_t> rgb = palette(false);
  const ColourPlan plan = plan_colours(kWidth, kHeight, 256, rgb.data(), rows);
  EXPECT_EQ(plan.rows_read, kHeight);
  EXPECT_TRUE(plan.renumbered);
  EXPECT_FALSE(plan.merged);
  EXPECT_EQ(plan.bits, 7);
  EXPECT_EQ(plan.map[198], 99);
}

TEST(Renumber, AMergeComesWithThePlanWithoutIt) {
  // Entries 1 and 7 share a colour; the picture shows 1, 5 and 7 of a 256-entry table.
  std::vector<std::uint8_t> rgb = palette(false);
  std::copy(rgb.begin() + 3, rgb.begin() + 6, rgb.begin() + 21);
  HeldRows rows(3, {1, 5, 7});
  ColourPlan apart;
  const ColourPlan plan = plan_colours(3, 1, 256, rgb.data(), rows, &apart);
  ASSERT_TRUE(plan.merged);
  EXPECT_EQ(plan.bits, 1);
  EXPECT_EQ(plan.map[1], 0);
  EXPECT_EQ(plan.map[7], 0);
  EXPECT_EQ(plan.map[5], 1);
  // Apart, the three indices take a table of 4 in their own order.
  ASSERT_TRUE(apart.renumbered);
  EXPECT_FALSE(apart.merged);
  EXPECT_EQ(apart.bits, 2);
  EXPECT_EQ(apart.map[1], 0);
  EXPECT_EQ(apart.map[5], 1);
  EXPECT_EQ(apart.map[7], 2);
}

// The same, where the rows before first_painted are known to hold the fill 0 and do not come.
class FillThenRows : public HeldRows {
 public:
  FillThenRows(std::uint16_t width, std::vector<std::uint8_t> pixels, std::uint32_t first_painted)
      : HeldRows(width, std::move(pixels)), first_painted_(first_painted) {}
  const std::uint8_t* row(std::uint16_t y) override {
    return y < first_painted_ ? nullptr : HeldRows::row(y);
  }
  bool holds_fill(std::uint16_t y, std::uint8_t& fill) override {
    fill = 0;
    return y < first_painted_;
  }

 private:
  std::uint32_t first_painted_;
};

TEST(Renumber, RowsKnownToHoldTheFillAreNotRead) {
  std::vector<std::uint8_t> pixels(4 * 100, 0);
  pixels[4 * 99] = 5;
  pixels[4 * 99 + 1] = 9;
  FillThenRows rows(4, pixels, 99);
  const std::vector<std::uint8_t> rgb = palette(false);
  const ColourPlan plan = plan_colours(4, 100, 256, rgb.data(), rows);
  EXPECT_EQ(plan.rows_read, 1u);
  ASSERT_TRUE(plan.renumbered);
  EXPECT_EQ(plan.bits, 2);  // the fill's colour and the two of the last row
  EXPECT_EQ(plan.map[0], 0);
  EXPECT_EQ(plan.map[5], 1);
  EXPECT_EQ(plan.map[9], 2);
}

TEST(Renumber, RowsThatStopComingKeepTheIndicesAndTheWholeTable) {
  HeldRows rows(4, {1, 1, 2, 2, 1, 1, 2, 2}, 1);
  const std::vector<std::uint8_t> rgb = palette(false);
  const ColourPlan plan = plan_colours(4, 2, 256, rgb.data(), rows);
  EXPECT_FALSE(plan.renumbered);
  EXPECT_EQ(plan.bits, 8);
  EXPECT_EQ(plan.entries, 256);
}

}  // namespace
}  // namespace talvinor
