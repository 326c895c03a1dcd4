// The program end to end on POSIX devices and folders: a full device as the output, a current
// directory that cannot hold the canvas file, and a palette file that can be read only once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "support/gif_builder.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::convert;
using test::file_exists;
using test::GifBuilder;
using test::run_program;
using test::ScratchDir;
using test::write_file;

const std::string kWipe39 = std::string(39, ' ') + "\r";

TEST(Run, OutputOnAFullDeviceIsAFailure) {
  ScratchDir dir;
  write_file(dir.file("in.gif"),
             GifBuilder().screen(2, 1, 0x80).plain_image(0, 0, 2, 1, 2, {1, 0}).trailer().bytes());
  ASSERT_EQ(symlink("/dev/full", dir.file("full.gif").c_str()), 0);
  const auto result = convert(dir.path(), "in.gif", "full.gif");
  EXPECT_EQ(result.status, 1);
  const std::string tail = kWipe39 + " Oops - I cannot write full.gif\n";
  ASSERT_GE(result.out.size(), tail.size());
  EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
  EXPECT_EQ(result.out.find("done"), std::string::npos);
  EXPECT_FALSE(file_exists(dir.file("TALVINOR.TMP")));
}

TEST(Run, CanvasFileFailureEndsWithStatusOne) {
  // The canvas file goes in the current directory, here one that holds no files at all.
  ScratchDir dir;
  write_file(dir.file("in.gif"), GifBuilder().screen(2, 1, 0x80).trailer().bytes());
  const auto result = run_program("/proc", {dir.file("in.gif"), dir.file("out.gif")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "\a***  Cannot Open the temporary file! ***\n");
  EXPECT_FALSE(file_exists(dir.file("out.gif")));  // no output appears for a failed run
}

// -o DIR reads a --palette file once for all its inputs: here a FIFO that gives a GIF's table to
// the first reader and text to every later one, so an input that read it again would fail.
TEST(Run, ManyInputsReadThePaletteFileOnce) {
  ScratchDir dir;
  const test::Bytes image =
      GifBuilder().screen(2, 1, 0x80).plain_image(0, 0, 2, 1, 2, {1, 0}).trailer().bytes();
  for (const char* name : {"a.gif", "b.gif", "c.gif"}) write_file(dir.file(name), image);
  ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0777), 0);
  const std::string fifo = dir.file("palette.gif");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::signal(SIGPIPE, SIG_IGN);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::string text = "not a GIF at all";
    for (int opened = 0;; ++opened) {
      const int fd = open(fifo.c_str(), O_WRONLY);  // waits for a reader
      if (fd < 0 || stop) {
        if (fd >= 0) close(fd);
        return;
      }
      const void* bytes = opened == 0 ? static_cast<const void*>(image.data()) : text.data();
      const std::size_t size = opened == 0 ? image.size() : text.size();
      static_cast<void>(write(fd, bytes, size));  // a reader that stops early is no matter
      close(fd);
    }
  });
  const auto result = run_program(
      dir.path(), {"-q", "--palette", "palette.gif", "-o", "out", "a.gif", "b.gif", "c.gif"});
  stop = true;
  const int wake = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer see stop
  writer.join();
  if (wake >= 0) close(wake);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  for (const char* name : {"out/a.gif", "out/b.gif", "out/c.gif"}) {
    EXPECT_TRUE(file_exists(dir.file(name))) << name;
  }
}

}  // namespace
}  // namespace talvinor
