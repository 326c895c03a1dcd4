#include "gif/gif_file.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/gif_builder.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::file_exists;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// Counts the GIF layer's allocations and fails the n-th one, to show that a failed open leaves
// nothing allocated and no file touched.
struct CountingHeap {
  static inline int live = 0;
  static inline int calls = 0;
  static inline int fail_at = 0;  // 0: never fail
  static void* allocate(std::size_t bytes) {
    if (++calls == fail_at) return nullptr;
    ++live;
    return std::malloc(bytes);
  }
  static void release(void* block) {
    if (block != nullptr) --live;
    std::free(block);
  }
  explicit CountingHeap(int fail) {
    live = calls = 0;
    fail_at = fail;
    gif_set_allocator({allocate, release});
  }
  ~CountingHeap() { gif_reset_allocator(); }
};

TEST(GifFile, ModeFirstLetterChoosesDirection) {
  ScratchDir dir;
  write_file("in.gif", Bytes{1, 2, 3});
  struct Case {
    const char* mode;
    std::int16_t writing;
  };
  for (const Case& c : {Case{"w", 1}, Case{"W", 1}, Case{"wb", 1}, Case{"r", 0}, Case{"R", 0},
                        Case{"", 0}, Case{"x", 0}}) {
    SCOPED_TRACE(c.mode);
    const char* name = c.writing != 0 ? "out.gif" : "in.gif";
    GifFile* file = gif_open(name, c.mode);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->writing, c.writing);
    EXPECT_NE(file->tables, nullptr);
    EXPECT_NE(file->io_buffer, nullptr);
    gif_close(file);
  }
}

TEST(GifFile, WriterClosedAtOnceLeavesOnlyTheTrailer) {
  ScratchDir dir;
  GifFile* file = gif_open("out.gif", "w");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(gif_close(file), 0);
  EXPECT_EQ(read_file("out.gif"), (Bytes{0x3B}));
}

TEST(GifFile, ReaderCloseWritesNothing) {
  ScratchDir dir;
  const Bytes content{'G', 'I', 'F', '8', '9', 'a'};
  write_file("in.gif", content);
  GifFile* file = gif_open("in.gif", "r");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(gif_close(file), 0);
  EXPECT_EQ(read_file("in.gif"), content);
}

TEST(GifFile, DiscardWritesNoTrailer) {
  ScratchDir dir;
  GifFile* file = gif_open("out.gif", "w");
  ASSERT_NE(file, nullptr);
  gif_discard(file);
  EXPECT_TRUE(read_file("out.gif").empty());
}

TEST(GifFile, MissingFileLeavesNothingAllocated) {
  ScratchDir dir;
  CountingHeap heap(0);
  EXPECT_EQ(gif_open("absent.gif", "r"), nullptr);
  EXPECT_EQ(CountingHeap::live, 0);
  EXPECT_EQ(CountingHeap::calls, 2);  // the record and its tables, before the file is tried
}

TEST(GifFile, FailedAllocationReleasesEverythingAndTouchesNoFileBeforeOpening) {
  struct Case {
    int fail_at;
    bool file_created;  // the record and tables come before the file; the stream buffer after
  };
  for (const Case& c : {Case{1, false}, Case{2, false}, Case{3, true}}) {
    SCOPED_TRACE(c.fail_at);
    ScratchDir dir;
    CountingHeap heap(c.fail_at);
    EXPECT_EQ(gif_open("out.gif", "w"), nullptr);
    EXPECT_EQ(CountingHeap::live, 0);
    EXPECT_EQ(file_exists("out.gif"), c.file_created);
  }
}

TEST(GifFile, CloseReportsAFailedFlush) {
  GifFile* file = gif_open("/dev/full", "w");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(gif_close(file), -1);
}

}  // namespace
}  // namespace talvinor
