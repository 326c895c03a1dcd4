// Render mode's colours: the output table's order, each image's map into it, and what happens
// when more than 256 colours are needed.
#include "render/output_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace talvinor {
namespace {

using Rgb = std::vector<std::uint8_t>;

Rgb colours(std::initializer_list<std::uint32_t> list) {
  Rgb rgb;
  for (const std::uint32_t c : list) {
    rgb.insert(rgb.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                           static_cast<std::uint8_t>(c)});
  }
  return rgb;
}

Rgb held(const OutputTable& table) { return Rgb(table.rgb(), table.rgb() + 3 * table.count()); }

// The output index the map paints for index i (or kTransparent), as the canvas resolves it.
std::uint16_t paint(PixelMap& map, std::uint8_t i) {
  const std::uint16_t entry = map.out[i];
  return entry > 0xFF ? map.resolve(i) : entry;
}

TEST(OutputTable, BackgroundIsTheGlobalEntryOrBlackPlacedAfterTheGlobalTable) {
  const Rgb global = colours({0x102030, 0x405060});
  struct Case {
    const std::uint8_t* global;
    std::uint8_t background;
    std::uint8_t index;
    Rgb table;
  };
  for (const Case& c : {Case{global.data(), 1, 1, global},
                        Case{global.data(), 2, 2, colours({0x102030, 0x405060, 0})},
                        Case{nullptr, 1, 0, colours({0})}}) {
    SCOPED_TRACE(int{c.background});
    OutputTable table;
    EXPECT_EQ(table.start(c.global, 2, c.background), c.index);
    EXPECT_EQ(held(table), c.table);
  }
  // A black already in the global table is the one used.
  const Rgb with_black = colours({0x102030, 0});
  OutputTable table;
  EXPECT_EQ(table.start(with_black.data(), 2, 9), 1);
  EXPECT_EQ(table.count(), 2);
}

TEST(OutputTable, GlobalEntriesKeepTheirIndicesAndNewColoursFollowInOrderOfFirstUse) {
  const Rgb global = colours({0xAAAAAA, 0xBBBBBB, 0xAAAAAA, 0xCCCCCC});  // one colour twice
  OutputTable table;
  table.start(global.data(), 4, 0);
  PixelMap map;
  table.map_image(map, global.data(), 4, true, -1);
  for (std::uint8_t i = 0; i < 4; ++i) EXPECT_EQ(paint(map, i), i);
  EXPECT_EQ(paint(map, 7), 4);  // past the global table's end: black, new
  const Rgb local = colours({0x111111, 0xCCCCCC, 0x222222, 0xAAAAAA});
  table.map_image(map, local.data(), 4, false, -1);
  EXPECT_EQ(paint(map, 2), 5);  // first used first
  EXPECT_EQ(paint(map, 0), 6);
  EXPECT_EQ(paint(map, 1), 3);  // already held
  EXPECT_EQ(paint(map, 3), 0);  // held twice: its first entry
  EXPECT_EQ(paint(map, 2), 5);
  EXPECT_EQ(held(table), colours({0xAAAAAA, 0xBBBBBB, 0xAAAAAA, 0xCCCCCC, 0, 0x222222, 0x111111}));
}

TEST(OutputTable, ALocalTableRepeatingTheGlobalOneKeepsItsIndicesUpToTheFirstDuplicate) {
  const Rgb global = colours({0xAAAAAA, 0xBBBBBB, 0xAAAAAA, 0xCCCCCC});
  OutputTable table;
  table.start(global.data(), 4, 0);
  PixelMap map;
  table.map_image(map, global.data(), 2, false, -1);
  EXPECT_EQ(paint(map, 0), 0);
  EXPECT_EQ(paint(map, 1), 1);
  EXPECT_EQ(paint(map, 3), 4);  // past the local table's end: black, new
  // Its third entry is held first at index 0, so the table cannot paint its own indices.
  table.map_image(map, global.data(), 4, false, 1);
  EXPECT_EQ(paint(map, 2), 0);
  EXPECT_EQ(paint(map, 1), PixelMap::kTransparent);
  EXPECT_EQ(paint(map, 3), 3);
  EXPECT_EQ(held(table), colours({0xAAAAAA, 0xBBBBBB, 0xAAAAAA, 0xCCCCCC, 0}));
}

TEST(OutputTable, NoTableGivesGreysAndTheTransparentIndexIsNotPainted) {
  OutputTable table;
  table.start(nullptr, 2, 0);
  PixelMap map;
  table.map_image(map, nullptr, 0, false, 7);
  EXPECT_EQ(paint(map, 7), PixelMap::kTransparent);
  EXPECT_EQ(paint(map, 100), 1);
  EXPECT_EQ(paint(map, 0), 0);  // the grey (0, 0, 0) is the black already held
  EXPECT_EQ(held(table), colours({0, 0x646464}));
  // Mapped again without a transparent index, the same index is a colour like any other.
  table.map_image(map, nullptr, 0, false, -1);
  EXPECT_EQ(paint(map, 7), 2);
}

TEST(OutputTable, PastTwoHundredFiftySixColoursANewOneHasNoRoom) {
  Rgb reds;
  for (int i = 0; i < 256; ++i) reds.insert(reds.end(), {static_cast<std::uint8_t>(i), 0, 0});
  OutputTable table;
  table.start(reds.data(), 256, 0);
  EXPECT_EQ(table.place(0x7F0003), OutputTable::kNoRoom);
  EXPECT_EQ(table.place(0xFF0000), 0xFF);  // held: its index
  EXPECT_EQ(table.count(), 256);
  // An image that brings one colour more is never mapped: the canvas holds colours instead.
  const Rgb more = colours({0x7F0003, 0xFF0000});
  EXPECT_FALSE(table.has_room_for(more.data(), 2));
}

}  // namespace
}  // namespace talvinor

namespace talvinor {
namespace {

TEST(OutputTable, RoomForAnImagesColours) {
  // 254 global greys and black (the background, past the table): one place left.
  Rgb global;
  for (std::uint32_t i = 1; i <= 254; ++i) {
    global.insert(global.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                 static_cast<std::uint8_t>(i)});
  }
  OutputTable table;
  ASSERT_EQ(table.start(global.data(), 254, 254), 254);
  ASSERT_EQ(table.count(), 255);
  const Rgb one_new = colours({0x010101, 0xFF0000, 0x000000, 0xFF0000});
  const Rgb two_new = colours({0xFF0000, 0x00FF00});
  EXPECT_TRUE(table.has_room_for(one_new.data(), 4));   // red, once, and black held already
  EXPECT_FALSE(table.has_room_for(two_new.data(), 2));  // red and green
  EXPECT_TRUE(table.has_room_for(global.data(), 254));
  // No table: the 256 greys, of which only white is not held yet; once red takes the last place,
  // not even white.
  EXPECT_TRUE(table.has_room_for(nullptr, 0));
  ASSERT_EQ(table.place(0xFF0000), 255);
  EXPECT_FALSE(table.has_room_for(nullptr, 0));
  // A full table of 256 entries: nothing past its end, so no black.
  Rgb full;
  for (std::uint32_t i = 0; i < 256; ++i) {
    full.insert(full.end(), {static_cast<std::uint8_t>(i), 0, 0x80});
  }
  ASSERT_EQ(table.start(full.data(), 256, 0), 0);
  EXPECT_TRUE(table.has_room_for(full.data(), 256));
  EXPECT_FALSE(table.has_room_for(full.data(), 128));  // black for the indices past 128
}

}  // namespace
}  // namespace talvinor
