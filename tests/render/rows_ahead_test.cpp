// The rows a reduced frame's dithering makes ahead on a second thread: the encoder must get each
// row as made, in order, whether it reads every row, skips rows or stops part way, and a row that
// did not come ends the rows. Also run under ThreadSanitizer (scripts/test.sh).
#include "render/rows_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace talvinor {
namespace {

// Row y of a picture whose every byte says where it is.
std::uint8_t expected_at(std::uint32_t x, std::uint32_t y) {
  return static_cast<std::uint8_t>(x * 7 + y * 13);
}

RowsAhead::Make picture(std::uint16_t width, int fail_at, std::atomic<int>& made) {
  return [width, fail_at, &made](std::uint16_t y, std::uint8_t* out) {
    if (y == fail_at) return false;
    for (std::uint32_t x = 0; x < width; ++x) out[x] = expected_at(x, y);
    ++made;
    return true;
  };
}

// The same picture, counting how often each row is made (times holds a counter a row).
RowsAhead::Make counted_picture(std::uint16_t width, int fail_at,
                                std::vector<std::atomic<int>>& times) {
  return [width, fail_at, &times](std::uint16_t y, std::uint8_t* out) {
    if (y == fail_at) return false;
    for (std::uint32_t x = 0; x < width; ++x) out[x] = expected_at(x, y);
    ++times[y];
    return true;
  };
}

bool row_is(const std::uint8_t* row, std::uint16_t width, std::uint16_t y) {
  for (std::uint32_t x = 0; x < width; ++x) {
    if (row[x] != expected_at(x, y)) return false;
  }
  return true;
}

TEST(RowsAhead, GivesEachRowAsMadeWhateverTheReaderTakes) {
  struct Case {
    const char* name;
    std::uint16_t width, height;
    std::uint16_t step;  // the reader takes every step-th row
    int fail_at;         // the row that does not come, or -1
  };
  // A ring of 128 KiB: 32 rows of 4,096 bytes, the least of 2 rows at 65,535.
  const Case cases[] = {
      {"every row", 4096, 300, 1, -1},
      {"every fifth row", 4096, 300, 5, -1},
      {"rows past the ring at once", 4096, 300, 97, -1},
      {"the widest rows, two in the ring", 65535, 9, 1, -1},
      {"a row that does not come", 4096, 300, 1, 150},
      {"the first row does not come", 4096, 300, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::atomic<int>> times(c.height);
    RowsAhead rows;
    ASSERT_TRUE(rows.start(c.width, c.height, counted_picture(c.width, c.fail_at, times)));
    std::uint32_t last_read = 0;
    for (std::uint32_t y = 0; y < c.height; y += c.step) {
      last_read = y;
      const std::uint8_t* row = rows.row(static_cast<std::uint16_t>(y));
      if (c.fail_at >= 0 && y >= static_cast<std::uint32_t>(c.fail_at)) {
        EXPECT_EQ(row, nullptr) << "row " << y;
        continue;
      }
      ASSERT_NE(row, nullptr) << "row " << y;
      EXPECT_TRUE(row_is(row, c.width, static_cast<std::uint16_t>(y))) << "row " << y;
    }
    rows.stop();
    EXPECT_FALSE(rows.running());
    // Each row up to the last one read is made once (the rows after it may or may not be made
    // before the stop), none twice, and none past the one that did not come.
    const std::uint32_t end = c.fail_at >= 0 ? static_cast<std::uint32_t>(c.fail_at) : c.height;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      if (y >= end) {
        EXPECT_EQ(times[y].load(), 0) << "row " << y;
      } else if (y <= last_read) {
        EXPECT_EQ(times[y].load(), 1) << "row " << y;
      } else {
        EXPECT_LE(times[y].load(), 1) << "row " << y;
      }
    }
  }
}

TEST(RowsAhead, StopsPartWayAndStartsAgain) {
  std::atomic<int> made{0};
  RowsAhead rows;
  ASSERT_TRUE(rows.start(4096, 1000, picture(4096, -1, made)));
  ASSERT_NE(rows.row(10), nullptr);
  rows.stop();  // the thread waits for a free slot: stopping must not hang
  EXPECT_LT(made.load(), 1000);
  made = 0;
  ASSERT_TRUE(rows.start(4096, 40, picture(4096, -1, made)));
  for (std::uint16_t y = 0; y < 40; ++y) {
    const std::uint8_t* row = rows.row(y);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row_is(row, 4096, y)) << "row " << y;
  }
  // Destroyed while running: the destructor stops the thread.
}

}  // namespace
}  // namespace talvinor
