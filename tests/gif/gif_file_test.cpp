/*
 * Checks how GIF readers and writers are opened, closed and discarded: what they hold, what
 * reaches the disk and what is released on failure. Closing a writer adds the trailer byte 0x3B,
 * while closing a reader or discarding a writer adds nothing. The failure tests swap in a counting
 * allocator, whose static counters are reset each time one is constructed.
 */
#include "gif/gif_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "support/encode_harness.h"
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
  // allocate and release are handed over as plain functions without an object, so the counters
  // they share must be static.
  static inline int live = 0;
  static inline int calls = 0;
  static inline int fail_at = 0;  // 0: never fail
  static void* allocate(std::size_t bytes) {
    // A refused request counts as a call but not as a live block. With fail_at 2 the first block
    // is live when the second is refused, so live returns to 0 only if the open releases the
    // first.
    if (++calls == fail_at) return nullptr;
    ++live;
    return std::malloc(bytes);
  }
  static void release(void* block) {
    // Releasing null is legal, as with free, and must not lower the count.
    if (block != nullptr) --live;
    std::free(block);
  }
  explicit CountingHeap(int fail) {
    live = calls = 0;
    fail_at = fail;
    gif_set_allocator({allocate, release});
  }
  // Puts the default allocator back so that later tests do not run on this one.
  ~CountingHeap() { gif_reset_allocator(); }
};

TEST(GifFile, RecordsHoldTheirTablesAndStreamBuffer) {
  ScratchDir dir;
  write_file("in.gif", Bytes{1, 2, 3});
  GifReader* reader = gif_open("in.gif");
  ASSERT_NE(reader, nullptr);
  EXPECT_NE(reader->tables, nullptr);
  EXPECT_NE(reader->io_buffer, nullptr);
  EXPECT_EQ(gif_close(reader), 0);
  GifWriter* writer = test::open_writer("out.gif");
  ASSERT_NE(writer, nullptr);
  EXPECT_NE(writer->tables, nullptr);
  EXPECT_NE(writer->io_buffer, nullptr);
  EXPECT_EQ(gif_close(writer), 0);
}

TEST(GifFile, WriterClosedAtOnceLeavesOnlyTheTrailer) {
  ScratchDir dir;
  GifWriter* file = test::open_writer("out.gif");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(gif_close(file), 0);
  EXPECT_EQ(read_file("out.gif"), (Bytes{0x3B}));
}

TEST(GifFile, ReaderCloseWritesNothing) {
  ScratchDir dir;
  const Bytes content{'G', 'I', 'F', '8', '9', 'a'};
  write_file("in.gif", content);
  GifReader* file = gif_open("in.gif");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(gif_close(file), 0);
  EXPECT_EQ(read_file("in.gif"), content);
}

TEST(GifFile, DiscardWritesNoTrailer) {
  ScratchDir dir;
  GifWriter* file = test::open_writer("out.gif");
  ASSERT_NE(file, nullptr);
  gif_discard(file);
  EXPECT_TRUE(read_file("out.gif").empty());
}

TEST(GifFile, MissingFileAllocatesNothing) {
  ScratchDir dir;
  CountingHeap heap(0);
  EXPECT_EQ(gif_open("absent.gif"), nullptr);
  EXPECT_EQ(CountingHeap::live, 0);
  // live would also be 0 after an allocation that was released again; calls at 0 shows that none
  // was requested.
  EXPECT_EQ(CountingHeap::calls, 0);
}

TEST(GifFile, FailedAllocationReleasesEverythingAndClosesTheStream) {
  // The record, its tables and the stream buffer, in that order; each may be refused.
  for (const int fail_at : {1, 2, 3}) {
    for (const bool writing : {false, true}) {
      SCOPED_TRACE(fail_at);
      SCOPED_TRACE(writing);
      ScratchDir dir;
      write_file("in.gif", Bytes{1});
      const int fd =
          open(writing ? "out.gif" : "in.gif", writing ? O_WRONLY | O_CREAT : O_RDONLY, 0644);
      ASSERT_GE(fd, 0);
      std::FILE* stream = fdopen(fd, writing ? "wb" : "rb");
      CountingHeap heap(fail_at);
      if (writing) {
        // The open takes over the stream even when it fails, so the test must not close it itself.
        EXPECT_EQ(gif_open_writer(stream), nullptr);
      } else {
        EXPECT_EQ(gif_open_reader(stream), nullptr);
      }
      EXPECT_EQ(CountingHeap::live, 0);
      // dup fails on a closed descriptor. The check comes before anything else is opened, since a
      // new file could reuse the number.
      EXPECT_EQ(dup(fd), -1);  // closed with its stream
    }
  }
}

TEST(GifFile, CloseReportsAFailedFlush) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no device that is always full";
#endif
  // Opening and buffering succeed on this device; the error appears only when buffered bytes are
  // written out. The trailer is still buffered until the close flushes it, so gif_close has to
  // report the failure.
  GifWriter* file = test::open_writer("/dev/full");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(gif_close(file), -1);
}

}  // namespace
}  // namespace talvinor
