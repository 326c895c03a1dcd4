/*
 * Checks the canvas, a screen of pixels kept in a temporary file behind a cache, through its calls
 * and the one global canvas they share. A test creates a canvas, sets an area, puts and gets
 * pixels by coordinates relative to that area, then flushes so that the file holds what was
 * painted. The bytes in the file, the printed messages and the read and write counters are
 * compared with values worked out by hand or by a plain model. Since the canvas is global, it has
 * to be deleted before the next one is made, by the test or by the fixture.
 */
#include "canvas/canvas.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <string>

#include "support/canvas_pixels.h"
#include "support/capture_stdout.h"
#include "support/gif_builder.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::canvas_contents;
using test::canvas_get;
using test::canvas_put;
using test::CaptureStdout;
using test::file_exists;
using test::read_file;
using test::ScratchDir;
using test::write_file;

const std::string kWipe38 = std::string(38, ' ') + "\r";

// Leaves the new canvas open, so the caller reads it and then deletes it. The check is an EXPECT
// because an ASSERT cannot be used in a function that returns a value.
std::string create_messages(std::uint16_t width, std::uint16_t height) {
  CaptureStdout out;
  EXPECT_EQ(canvas_create(width, height), 0);
  return out.take();
}

TEST(Canvas, CreationMessagesAndZeroFile) {
  struct Case {
    std::uint16_t width, height;
    std::string printed;
  };
  // A progress line is due at every tenth row counted from 0, so height 11 gives rows 0 and 10,
  // and height 0 gives none but still the wipe.
  const Case cases[] = {
      {7, 0, " creating a temporary disk file 7x0 bytes long\n" + kWipe38},
      {3, 11,
       " creating a temporary disk file 3x11 bytes long\n"
       " ... writing line 0 of 11 \r ... writing line 10 of 11 \r" +
           kWipe38},
      {2, 25,
       " creating a temporary disk file 2x25 bytes long\n"
       " ... writing line 0 of 25 \r ... writing line 10 of 25 \r ... writing line 20 of 25 \r" +
           kWipe38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    ScratchDir dir;
    EXPECT_EQ(create_messages(c.width, c.height), c.printed);
    EXPECT_EQ(canvas_contents(), Bytes(std::size_t{c.width} * c.height, 0));
    EXPECT_TRUE(dir.entries().empty());  // the canvas file has no name
    canvas_delete();
  }
}

// The sizes are 786,432, 1,048,576 and 1,310,720 bytes: exactly 1024 x 1024 prints no note, and
// 1.25 times that is rounded up to "2+MB".
TEST(Canvas, MegabyteNoteFromAboutOneMegabyte) {
  struct Case {
    std::uint16_t width, height;
    bool note;
  };
  for (const Case& c : {Case{1024, 768, false}, Case{1024, 1024, false}, Case{1280, 1024, true}}) {
    SCOPED_TRACE(c.width * c.height);
    ScratchDir dir;
    const std::string printed = create_messages(c.width, c.height);
    EXPECT_EQ(
        printed.find(" (note that we're talking about a 2+MB file here)\n") != std::string::npos,
        c.note);
    // Where no note is due, this also catches one that names another size, which the search for
    // the full text would miss.
    EXPECT_EQ(printed.find("note") != std::string::npos, c.note);
    canvas_delete();
  }
}

// A canvas in a scratch directory with its messages kept out of the test's output.
class CanvasFile : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves only this helper, and the calling test goes on.
  void make(std::uint16_t width, std::uint16_t height) {
    CaptureStdout quiet;
    ASSERT_EQ(canvas_create(width, height), 0);
  }
  // Runs after a failed ASSERT too, so no canvas leaks into the next test. The check allows for a
  // test that has already deleted its own.
  void TearDown() override {
    if (canvas.file != platform::kNoFile) canvas_delete();
  }
  std::uint32_t transfers() const { return canvas.row_reads + canvas.row_writes; }
  ScratchDir dir_;
};

TEST_F(CanvasFile, PutAndGetInTheCachedRowDoNoFileAccess) {
  make(100, 50);
  canvas_set_area(10, 5, 20, 8, true);
  // The first put loads the row, which costs the single transfer counted below; the write waits
  // for a flush.
  canvas_put(7, 3, 2);
  const std::uint32_t after_load = transfers();
  EXPECT_EQ(after_load, 1u);
  for (std::uint16_t x = 0; x < 20; ++x) canvas_put(static_cast<std::uint8_t>(x), x, 2);
  EXPECT_EQ(canvas_get(19, 2), 19);
  EXPECT_EQ(transfers(), after_load);
}

TEST_F(CanvasFile, FlushWritesThePaintedRowUnderItsArea) {
  make(40, 30);
  for (const bool in_order : {true, false}) {
    SCOPED_TRACE(in_order);
    canvas_set_area(3, 4, 5, 6, in_order);
    canvas_put(9, 1, 0);
    canvas_put(8, 4, 5);
    canvas_flush();
    const Bytes file = canvas_contents();
    // Area pixel (1, 0) is screen pixel (3 + 1, 4 + 0), and (4, 5) is (7, 9); a row is 40 bytes.
    EXPECT_EQ(file[4 * 40 + 4], 9);
    EXPECT_EQ(file[9 * 40 + 7], 8);
    EXPECT_EQ(std::count(file.begin(), file.end(), 0), 40 * 30 - 2);
    // A new area sees what the last one painted.
    canvas_set_area(0, 0, 40, 30, true);
    EXPECT_EQ(canvas_get(4, 4), 9);
    EXPECT_EQ(canvas_get(7, 9), 8);
    canvas_flush();
    canvas_set_area(0, 0, 40, 30, true);
    // Blanks both pixels again, so the second pass cannot succeed on what the first one left in
    // the file.
    canvas_put(0, 4, 4);
    canvas_put(0, 7, 9);
    canvas_flush();
  }
}

TEST_F(CanvasFile, PixelsOffTheScreenAreDroppedAtEveryEdge) {
  make(100, 50);
  struct Case {
    std::uint16_t left, top, width, height, x, y;
  };
  const Case cases[] = {
      {90, 0, 20, 1, 10, 0},   // right edge: column 100
      {0, 45, 10, 10, 0, 5},   // bottom edge: row 50
      {65535, 0, 4, 4, 1, 0},  // column 65536, which 16 bits would wrap to 0
      {0, 65535, 4, 4, 0, 1},  // row 65536
      {65000, 65000, 600, 600, 599, 599},
      {99, 49, 65535, 65535, 65535, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << "," << c.top);
    canvas_set_area(c.left, c.top, c.width, c.height, true);
    canvas_put(5, c.x, c.y);
    EXPECT_EQ(canvas_get(c.x, c.y), 0);
    canvas_flush();
  }
  // The whole file is compared because a stray pixel would land elsewhere: column 100 of row 0 is
  // byte 100, the first pixel of row 1.
  const Bytes file = canvas_contents();
  EXPECT_EQ(file, Bytes(100 * 50, 0));
}

// Random areas, puts, gets and flushes against a plain in-memory screen: whatever the cache holds
// (one span, or bands of whole rows), the file and every get must agree with the model.
TEST_F(CanvasFile, AgreesWithAPlainScreenUnderRandomUse) {
  // A fixed seed, with plain remainders instead of library distributions, gives the same sequence
  // on every run.
  std::mt19937 random(7);
  for (const std::uint16_t width :
       std::initializer_list<std::uint16_t>{1, 3, 64, 700, 9000, 40000}) {
    SCOPED_TRACE(width);
    const auto height = static_cast<std::uint16_t>(width > 1000 ? 12 : 40);
    make(width, height);
    Bytes model(std::size_t{width} * height, 0);
    for (int area = 0; area < 30; ++area) {
      // The ranges run a little past the screen, so some areas lie partly or wholly outside it,
      // and width or height may be 0.
      const auto left = static_cast<std::uint16_t>(random() % (width + 5u));
      const auto top = static_cast<std::uint16_t>(random() % (height + 3u));
      const auto w = static_cast<std::uint16_t>(random() % (width + 2u));
      const auto h = static_cast<std::uint16_t>(random() % (height + 2u));
      const bool in_order = random() % 2 == 0;
      canvas_set_area(left, top, w, h, in_order);
      for (int i = 0; i < 200; ++i) {
        // The added 1 avoids a remainder by zero when w is 0, and lets x reach w, one column past
        // the area.
        const auto x = static_cast<std::uint16_t>(random() % (w + 1u));
        const auto y = static_cast<std::uint16_t>(random() % (h + 1u));
        // Summed in 32 bits: at width 40000, left and x can add up to 80005, which 16 bits would
        // wrap back onto the screen.
        const std::uint32_t sx = std::uint32_t{left} + x;
        const std::uint32_t sy = std::uint32_t{top} + y;
        // The area bounds only the columns here. A y equal to h, one row below the area, still
        // counts as inside while it is on the screen.
        const bool inside = x < w && sx < width && sy < height;
        if (random() % 3 == 0) {
          ASSERT_EQ(canvas_get(x, y), inside ? model[sy * width + sx] : 0);
        } else if (inside) {
          const auto v = static_cast<std::uint8_t>(random());
          canvas_put(v, x, y);
          model[sy * width + sx] = v;
        }
      }
      canvas_flush();
    }
    EXPECT_EQ(canvas_contents(), model);
    canvas_delete();
  }
}

// The 32 rows of 256 bytes must travel together: one read and one write in all, not one of each
// per row.
TEST_F(CanvasFile, WholeRowsMoveAsOneBandPerImage) {
  make(256, 256);
  canvas_set_area(40, 100, 32, 32, true);
  for (std::uint16_t y = 0; y < 32; ++y) {
    for (std::uint16_t x = 0; x < 32; ++x) canvas_put(1, x, y);
  }
  canvas_flush();
  EXPECT_EQ(canvas.row_reads, 1u);
  EXPECT_EQ(canvas.row_writes, 1u);
}

TEST_F(CanvasFile, InterlacedRowsAreEachReadAndWrittenOnce) {
  make(60000, 20);  // too wide for a band: one span per row
  canvas_set_area(0, 0, 60000, 20, false);
  // The four interlace passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd
  // from 1.
  for (const std::uint16_t y : std::initializer_list<std::uint16_t>{
           0, 8, 16, 4, 12, 2, 6, 10, 14, 18, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19}) {
    canvas_put(2, 0, y);
  }
  // The last row painted is still only in the cache, so without this flush its write would be
  // missing from the count.
  canvas_flush();
  EXPECT_EQ(canvas.row_reads, 20u);
  EXPECT_EQ(canvas.row_writes, 20u);
}

TEST(CanvasFailure, AFolderThatRefusesTheFile) {
  ScratchDir dir;
  write_file("plain", Bytes{1});
  // One folder does not exist, the other is a regular file.
  for (const char* folder : {"missing", "plain"}) {
    SCOPED_TRACE(folder);
    CaptureStdout out;
    EXPECT_EQ(canvas_create(4, 4, folder), -1);
    EXPECT_EQ(out.take(), "\a***  Cannot Open the temporary file! ***\n");
    EXPECT_FALSE(canvas_failure().empty());
  }
}

TEST(Canvas, FilesUnderTheOldFixedNameAreNeverTouched) {
  ScratchDir dir;
  write_file("victim", Bytes{1, 2, 3});
  // The name is taken by a regular file, by a link to the victim, then by a folder. Opening the
  // link for writing would damage the victim, which is checked at the end.
  for (const int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind);
    ScratchDir inner;
    if (kind == 0) write_file("TALVINOR.TMP", Bytes{7, 8});
    if (kind == 1) {
      ASSERT_EQ(symlink(dir.file("victim").c_str(), "TALVINOR.TMP"), 0);
    }
    if (kind == 2) {
      ASSERT_EQ(mkdir("TALVINOR.TMP", 0755), 0);
    }
    {
      CaptureStdout quiet;
      ASSERT_EQ(canvas_create(40, 40), 0);
    }
    canvas_set_area(0, 0, 40, 40, true);
    canvas_put(5, 1, 1);
    canvas_flush();
    canvas_delete();
    EXPECT_EQ(inner.entries(), std::vector<std::string>{"TALVINOR.TMP"});
    if (kind == 0) {
      EXPECT_EQ(read_file("TALVINOR.TMP"), (Bytes{7, 8}));
    }
  }
  EXPECT_EQ(read_file(dir.file("victim")), (Bytes{1, 2, 3}));
}

// The zero-fill writes 64 KiB or 1 MB at a time, whatever the rows; a file-size limit still stops
// its lines, and tells the failure, at the first row that does not fit whole: in its only write,
// in the middle of a later one, at the first byte of one, and in a write of 1 MB.
TEST(CanvasFailure, ZeroFillCutShortLeavesNoFile) {
  struct Case {
    std::uint16_t width, height;
    rlim_t limit;
    unsigned first_unfit;  // the row that does not fit
    const char* note;
  };
  // The first unfit row is the limit divided by the width, rounded down: 2097152 / 1000 gives
  // 2097, and 2500 / 100 gives 25, as rows 0 to 24 fill the limit exactly.
  const Case cases[] = {
      {100, 40, 2500, 25, ""},
      {1000, 3000, 2500500, 2500, " (note that we're talking about a 3+MB file here)\n"},
      {1000, 3000, 32 * 65536, 2097, " (note that we're talking about a 3+MB file here)\n"},
      {2000, 2500, 4200000, 2100, " (note that we're talking about a 5+MB file here)\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string printed;
    int status = 0;
    {
      CaptureStdout out;
      // The limit is set in a child because a lowered hard limit would stay with the test process.
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // By default this signal kills the process; ignored, it lets the write fail with an error
        // that canvas_create can report.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{c.limit, c.limit};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int result = canvas_create(c.width, c.height);
        // _exit does not flush stdio, so the messages would be lost without this.
        std::fflush(stdout);
        _exit(result == -1 ? 0 : 1);
      }
      waitpid(child, &status, 0);
      printed = out.take();
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string expected = " creating a temporary disk file " + std::to_string(c.width) + "x" +
                           std::to_string(c.height) + " bytes long\n" + c.note;
    for (unsigned row = 0; row <= c.first_unfit; row += 10) {
      expected +=
          " ... writing line " + std::to_string(row) + " of " + std::to_string(c.height) + " \r";
    }
    expected += "\a***  Cannot write the temporary file (disk full?) ***\n";
    EXPECT_EQ(printed, expected) << c.width << "x" << c.height;
    EXPECT_TRUE(dir.entries().empty());
  }
}

}  // namespace
}  // namespace talvinor

namespace talvinor {
namespace {

// Index i as the colour (i, 2i, 255 - i).
std::vector<std::uint8_t> widening_table() {
  // The middle byte keeps the low eight bits of 2i: index 200 gives 400 - 256 = 144.
  std::vector<std::uint8_t> table;
  for (int i = 0; i < 256; ++i) {
    table.insert(table.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i),
                               static_cast<std::uint8_t>(255 - i)});
  }
  return table;
}

Bytes colors_of(const Bytes& indices) {
  const std::vector<std::uint8_t> table = widening_table();
  Bytes rgb;
  for (const std::uint8_t i : indices)
    rgb.insert(rgb.end(), table.begin() + 3 * i, table.begin() + 3 * i + 3);
  return rgb;
}

TEST(Canvas, WidensToTrueColourAndPaintsColours) {
  ScratchDir dir;
  {
    CaptureStdout quiet;
    ASSERT_EQ(canvas_create(4, 3, {}, 2), 0);
  }
  // Row 1 painted, rows 0 and 2 never written: they widen as the fill.
  canvas_set_area(0, 1, 4, 1, true);
  canvas_put(7, 1, 0);
  canvas_put(9, 3, 0);
  canvas_flush();
  const std::vector<std::uint8_t> table = widening_table();
  ASSERT_EQ(canvas_widen(table.data()), 0);
  EXPECT_EQ(canvas.pixel_bytes, 3);
  EXPECT_EQ(canvas_contents(), colors_of({2, 2, 2, 2, 2, 7, 2, 9, 2, 2, 2, 2}));
  EXPECT_TRUE(dir.entries().empty());  // the new canvas file has no name either

  // A composed row takes each index's colour, and leaves the clear ones as they were.
  PixelMap map{};
  map.rgb.fill(PixelMap::kClearRgb);
  map.rgb[0] = 0x010203;
  map.rgb[1] = 0xA0B0C0;
  canvas_set_area(1, 0, 3, 3, true);
  // Index 5 is clear in the map, so the middle pixel keeps the fill's colour 2, 4, 253. The row
  // starts at screen pixel (1, 2), byte 3 * (2 * 4 + 1) = 27.
  const std::uint8_t pixels[3] = {0, 5, 1};
  canvas_compose_row(2, pixels, 3, map);
  canvas_flush();
  Bytes expected = colors_of({2, 2, 2, 2, 2, 7, 2, 9, 2, 2, 2, 2});
  const Bytes row2 = {1, 2, 3, 2, 4, 253, 0xA0, 0xB0, 0xC0};
  std::copy(row2.begin(), row2.end(), expected.begin() + 3 * (2 * 4 + 1));
  EXPECT_EQ(canvas_contents(), expected);

  // Disposal on a true colour canvas: save, fill with a colour, restore.
  canvas_set_area(0, 1, 2, 2, true);
  // The area covers columns 0 and 1 of rows 1 and 2, so the restore has to bring back a widened
  // pixel, a composed one and two of the fill.
  ASSERT_EQ(canvas_save_area(), 0);
  canvas_flush();
  canvas_fill_area(0x112233);
  canvas_flush();
  Bytes filled = expected;
  for (int y = 1; y < 3; ++y) {
    for (int x = 0; x < 2; ++x) {
      std::copy_n(Bytes{0x11, 0x22, 0x33}.begin(), 3, filled.begin() + 3 * (y * 4 + x));
    }
  }
  EXPECT_EQ(canvas_contents(), filled);
  canvas_restore_area();
  canvas_flush();
  EXPECT_EQ(canvas_contents(), expected);
  // Cleared again, every pixel is the fill's colour.
  canvas_clear();
  EXPECT_EQ(canvas_contents(), colors_of(Bytes(12, 2)));
  canvas_delete();
}

}  // namespace
}  // namespace talvinor
