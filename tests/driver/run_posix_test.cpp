// The program end to end on POSIX devices and folders: a full device as the output, and a
// current directory that cannot hold the canvas file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace talvinor
