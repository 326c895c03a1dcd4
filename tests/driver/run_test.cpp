// The program end to end: the real binary, run in a fresh directory for every case. The cases
// that need POSIX devices and folders are in run_posix_test.cpp.
#include "driver/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/gif_builder.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::convert;
using test::file_exists;
using test::GifBuilder;
using test::read_file;
using test::run_program;
using test::ScratchDir;
using test::write_file;

const std::string kUsage =
    "\n TALVINOR is a basic GIF decoder/re-encoder program that takes\n"
    "     what may be a tricky GIF file with interlaced images,\n"
    "     multiple images, GIF89a extension blocks, etc, and converts\n"
    "     it into a simple, single-image, non-interlaced GIF87a file\n"
    "     with no extension blocks.  Note that while it is doing this,\n"
    "     TALVINOR uses as work space a temporary file (TALVINOR.TMP)\n"
    "     based on the size of the overall image.  Processing a     \n"
    "     1024x768 image involves a 786K temporary file.\n"
    "\n TALVINOR needs two filename arguments - the names\n"
    "     of the input and output files\n"
    "         ie, TALVINOR OLDGIF NEWGIF\n\n";
const std::string kWipe38 = std::string(38, ' ') + "\r";
const std::string kWipe39 = std::string(39, ' ') + "\r";

TEST(Run, UsageWhenANameIsMissing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"in"}, {"", "out"}, {"in", ""}}) {
    SCOPED_TRACE(args.size());
    ScratchDir dir;
    const auto result = run_program(dir.path(), args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kUsage);
    EXPECT_FALSE(file_exists(dir.file("out.GIF")));
    EXPECT_FALSE(file_exists(dir.file("in.GIF")));
  }
}

TEST(Run, MissingInputNamesTheCompletedNameAndCreatesNoOutput) {
  ScratchDir dir;
  const auto result = convert(dir.path(), "nothere", "new");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, " Oops - I cannot open nothere.GIF as a GIF file\n");
  EXPECT_FALSE(file_exists(dir.file("new.GIF")));
}

TEST(Run, NotAGifLeavesNoOutput) {
  for (const Bytes& bytes : {Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0}, Bytes(40, 'x')}) {
    ScratchDir dir;
    write_file(dir.file("in.gif"), bytes);
    const auto result = convert(dir.path(), "in.gif", "out.gif");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, " Oops - I cannot open in.gif as a GIF file\n");
    EXPECT_FALSE(file_exists(dir.file("out.gif")));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.gif"});
  }
}

TEST(Run, OutputThatCannotBeOpened) {
  ScratchDir dir;
  write_file(dir.file("in.gif"), GifBuilder().screen(1, 1, 0x80).trailer().bytes());
  const auto result = convert(dir.path(), "in.gif", "no/such/dir/out.gif");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, " Oops - I cannot open no/such/dir/out.gif as a GIF file\n");
}

TEST(Run, OutputNamingTheInputIsRefused) {
  ScratchDir dir;
  const Bytes input =
      GifBuilder().screen(2, 2, 0x80).plain_image(0, 0, 2, 2, 2, {1, 0, 0, 1}).trailer().bytes();
  write_file(dir.file("a.gif"), input);
  std::filesystem::create_hard_link(dir.file("a.gif"), dir.file("b.gif"));
  for (const char* output : {"a.gif", "./a.gif", "b.gif"}) {
    SCOPED_TRACE(output);
    const auto result = convert(dir.path(), "a.gif", output);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, std::string(" Oops - ") + output + " is the input file\n");
    EXPECT_EQ(read_file(dir.file("a.gif")), input);
  }
}

// A whole run: console transcript and output bytes, against a hand-checked encoding.
TEST(Run, TranscriptAndOutputBytes) {
  ScratchDir dir;
  const Bytes input = GifBuilder()
                          .screen(3, 2, 0xF0)  // 2-colour global table, colour resolution 8
                          .comment("dropped")
                          .plain_image(1, 0, 2, 2, 2, {1, 1, 1, 1})
                          .trailer()
                          .bytes();
  write_file(dir.file("old.gif"), input);
  const auto result = convert(dir.path(), "old.gif", "new.gif");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            " creating a temporary disk file 3x2 bytes long\n"
            " ... writing line 0 of 2 \r" +
                kWipe38 +
                " processing input image at offset 1,0\n"
                " generating output image of size 3x2\n"
                "  ... working on line 0 of 2\r" +
                kWipe39 + " done. \n");
  // Pixels 0 1 1 / 0 1 1 at minimum code size 2: codes 4 0 1 1 at 3 bits (the last assigns 8,
  // so the width grows), then 6 1 5 at 4 bits.
  const Bytes expected{
      'G',  'I',  'F',  '8',  '7',  'a', 3, 0,   2, 0,    0xF0,
      0,    0,    0,    0,    255,  1,   1, 254,                 // the input's table
      0x2C, 0,    0,    0,    0,    3,   0, 2,   0, 0x01, 0x02,  // descriptor, size 2
      0x03, 0x44, 0x62, 0x51, 0x00,                              // LZW data
      0x3B};
  EXPECT_EQ(read_file(dir.file("new.gif")), expected);
  EXPECT_FALSE(file_exists(dir.file("TALVINOR.TMP")));
}

TEST(Run, InputWithoutTrailerStillConverts) {
  ScratchDir dir;
  Bytes input = GifBuilder().screen(2, 1, 0x80).plain_image(0, 0, 2, 1, 2, {1, 1}).bytes();
  input.resize(input.size() - 3);  // cut inside the image data
  write_file(dir.file("cut.gif"), input);
  const auto result = convert(dir.path(), "cut.gif", "out.gif");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find(" processing input image at offset 0,0\n"
                            " Warning - cut.gif ends before its trailer\n"
                            " generating output image of size 2x1\n"),
            std::string::npos);
  const Bytes out = read_file(dir.file("out.gif"));
  EXPECT_EQ(out.back(), 0x3B);
  EXPECT_FALSE(file_exists(dir.file("TALVINOR.TMP")));
}

// What a whole run of a 2 x 1 screen with one image prints.
std::string transcript_2x1(const std::vector<std::string>& offsets) {
  std::string out =
      " creating a temporary disk file 2x1 bytes long\n"
      " ... writing line 0 of 1 \r" +
      kWipe38;
  for (const std::string& offset : offsets)
    out += " processing input image at offset " + offset + "\n";
  return out +
         " generating output image of size 2x1\n"
         "  ... working on line 0 of 1\r" +
         kWipe39 + " done. \n";
}

// The output of a 2 x 1 screen painted 1, 1 with GifBuilder's 2-colour table: codes 4 1 1 5.
const Bytes kOutputOnes2x1{'G', 'I', 'F', '8', '7',  'a',  2,    0,    1,    0,    0x80, 0,
                           0,   0,   0,   255, 1,    1,    254,  0x2C, 0,    0,    0,    0,
                           2,   0,   1,   0,   0x01, 0x02, 0x02, 0x4C, 0x0A, 0x00, 0x3B};

TEST(Run, StrayByteBetweenBlocksIsPassedOver) {
  ScratchDir dir;
  const Bytes input = GifBuilder()
                          .screen(2, 1, 0x80)
                          .raw({0x00})  // neither a block nor the end of the input
                          .image(0, 0, 2, 1)
                          .raw({0x02, 0x02, 0x4C, 0x0A, 0x00})  // codes 4 1 1 5: pixels 1, 1
                          .trailer()
                          .bytes();
  ASSERT_EQ(input.size(), 36u);
  write_file(dir.file("in.gif"), input);
  const auto result = convert(dir.path(), "in.gif", "out.gif");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, transcript_2x1({"0,0"}));
  EXPECT_EQ(read_file(dir.file("out.gif")), kOutputOnes2x1);
}

TEST(Run, DataAfterAnEarlyStopIsNotTakenForBlocks) {
  ScratchDir dir;
  // A code above the table stops the image inside a 5-byte sub-block, so the code reader has not
  // yet read the next one. That one holds the bytes of an image separator, an extension
  // introducer and a trailer: the walk must pass over it, or it finds an image at 15137,11264.
  Bytes first = test::pack_codes({{4, 3}, {1, 3}, {7, 3}});
  first.resize(5, 0);
  const Bytes input = GifBuilder()
                          .screen(2, 1, 0x80)
                          .image(0, 0, 2, 1)
                          .raw({0x02, static_cast<std::uint8_t>(first.size())})
                          .raw(first)
                          .raw({0x03, 0x2C, 0x21, 0x3B, 0x00})
                          .plain_image(1, 0, 1, 1, 2, {1})
                          .trailer()
                          .bytes();
  write_file(dir.file("in.gif"), input);
  const auto result = convert(dir.path(), "in.gif", "out.gif");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, transcript_2x1({"0,0", "1,0"}));
  EXPECT_EQ(read_file(dir.file("out.gif")), kOutputOnes2x1);
}

// The note comes from (pixels + 1000000) / 2**20 above 1, that is from 1,097,152 pixels on.
TEST(Run, MegabyteNoteFromItsThresholdOn) {
  struct Case {
    std::uint16_t width, height;  // 1,097,152 and 1,097,151 pixels
    bool note;
  };
  for (const Case& c : {Case{1736, 632, true}, Case{33247, 33, false}}) {
    SCOPED_TRACE(c.width);
    ScratchDir dir;
    write_file(dir.file("in.gif"), GifBuilder().screen(c.width, c.height, 0x80).trailer().bytes());
    const auto result = convert(dir.path(), "in.gif", "out.gif");
    EXPECT_EQ(result.status, 0);
    const std::string created = " creating a temporary disk file " + std::to_string(c.width) + "x" +
                                std::to_string(c.height) + " bytes long\n";
    const std::string next =
        c.note ? " (note that we're talking about a 2+MB file here)\n" : " ... writing line 0 of ";
    EXPECT_EQ(result.out.substr(0, created.size() + next.size()), created + next);
    EXPECT_EQ(result.out.find("note") != std::string::npos, c.note);
  }
}

}  // namespace
}  // namespace talvinor
