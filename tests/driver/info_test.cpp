// --info end to end: what it prints for a file of every kind of block, the warnings a conversion
// would print, files that are no GIF; and the words for those files in a conversion. (The fields
// are checked against giflib's reading of every fixture by tests/oracle/info_oracle.py.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gif_builder.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::GifBuilder;
using test::run_program;
using test::ScratchDir;
using test::write_file;

Bytes graphic_control(std::uint8_t packed, std::uint16_t delay, std::uint8_t transparent) {
  return {0x21,
          0xF9,
          4,
          packed,
          static_cast<std::uint8_t>(delay & 0xFF),
          static_cast<std::uint8_t>(delay >> 8),
          transparent,
          0};
}

Bytes netscape_loop(std::uint16_t count) {
  Bytes bytes = {0x21, 0xFF, 11};
  for (const char c : std::string("NETSCAPE2.0")) bytes.push_back(static_cast<std::uint8_t>(c));
  bytes.insert(bytes.end(), {3, 1, static_cast<std::uint8_t>(count & 0xFF),
                             static_cast<std::uint8_t>(count >> 8), 0});
  return bytes;
}

// Every kind of block: a looping extension, a comment with a quote and a line feed, a graphic
// control that applies to the next image only, a local table, interlacing, a plain text
// extension, a stray byte; and no trailer.
Bytes every_block() {
  GifBuilder gif;
  gif.screen(20, 10, 0xF2)
      .raw(netscape_loop(3))
      .comment("say \"hi\"\n")
      .raw(graphic_control(0x09, 150, 5))
      .plain_image(2, 1, 4, 2, 3, {1, 2, 3, 4, 5, 6, 7, 0}, 0x40)
      .raw({0x00})              // a stray byte between blocks
      .image(0, 0, 2, 2, 0x80)  // with its local table
      .data(2, test::plain_lzw(2, {1, 0, 0, 1}))
      .raw({0x21, 0x01, 3, 'a', 'b', 'c', 0});
  return gif.bytes();
}

TEST(Info, TextShowsEveryBlockAndTheConversionsWarnings) {
  ScratchDir dir(ScratchDir::kStay);
  write_file(dir.file("all.gif"), every_block());
  write_file(dir.file("one.GIF"), GifBuilder().screen(3, 2, 0x00, "GIF87a").trailer().bytes());
  const auto result = run_program(dir.path(), {"--info", "all.gif", "one"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "all.gif: GIF89a, screen 20x10, global table of 8 colours, background index 0, "
            "colour resolution 8\n"
            " application extension \"NETSCAPE2.0\", loop count 3\n"
            " comment of 9 bytes: \"say \\\"hi\\\"\\n\"\n"
            " image 1: offset 2,1, size 4x2, interlaced, no local table, LZW code size 3, "
            "disposal 2, transparent index 5, delay 1.50 s\n"
            " image 2: offset 0,0, size 2x2, not interlaced, local table of 2 colours, "
            "LZW code size 2, disposal 0, no transparent index, delay 0.00 s\n"
            " extension 0x01 (plain text) of 3 bytes\n"
            " 2 images, loop count 3, no trailer, 1 stray byte passed over\n"
            " Warning - all.gif ends before its trailer\n"
            "\n"
            "one.GIF: GIF87a, screen 3x2, no global table, background index 0, "
            "colour resolution 1\n"
            " 0 images, no loop count, trailer read\n");
  // No file is written, and the conversion prints the same warning.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"all.gif", "one.GIF"}));
  const auto converted = run_program(dir.path(), {"-q", "all.gif", "out.gif"});
  EXPECT_EQ(converted.out, " Warning - all.gif ends before its trailer\n");
}

// Every prefix of a file is read to its end: no GIF below 13 bytes, else a listing that ends with
// the summary and the conversion's warning about the missing trailer.
TEST(Info, EveryPrefixIsReadToItsEnd) {
  const Bytes whole = every_block();
  ScratchDir dir(ScratchDir::kStay);
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    SCOPED_TRACE(size);
    write_file(dir.file("cut.gif"), Bytes(whole.begin(), whole.begin() + static_cast<long>(size)));
    const auto info = run_program(dir.path(), {"--info", "cut.gif"});
    if (size < 13) {
      EXPECT_EQ(info.status, 1);
      EXPECT_EQ(info.out, "");
      continue;
    }
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, "");
    const std::string warning = " Warning - cut.gif ends before its trailer\n";
    ASSERT_GE(info.out.size(), warning.size());
    EXPECT_EQ(info.out.substr(info.out.size() - warning.size()), warning);
    EXPECT_NE(info.out.find(", no trailer"), std::string::npos);
  }
}

// Render mode's walk stops after the frame asked for, so an input cut after it gets no warning;
// a frame past the last image gets render mode's own.
TEST(Info, WarningsFollowTheFrameAskedFor) {
  struct Case {
    std::vector<std::string> options;
    std::string warnings;
  };
  const Case cases[] = {
      {{}, " Warning - all.gif ends before its trailer\n"},
      {{"--frame", "1"}, ""},
      {{"--frame=2"}, ""},
      {{"--frame", "3"},
       " Warning - all.gif ends before its trailer\n"
       " Warning - all.gif holds 2 images: showing the frame after the last\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "(none)" : c.options.back());
    ScratchDir dir(ScratchDir::kStay);
    write_file(dir.file("all.gif"), every_block());
    std::vector<std::string> args = {"--info"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.emplace_back("all.gif");
    const auto info = run_program(dir.path(), args);
    const std::size_t summary = info.out.find(" 2 images, ");
    ASSERT_NE(summary, std::string::npos) << info.out;
    EXPECT_EQ(info.out.substr(info.out.find('\n', summary) + 1), c.warnings);
    // The conversion with the same options prints the same warnings.
    args.front() = "-q";
    args.emplace_back("out.gif");
    EXPECT_EQ(run_program(dir.path(), args).out, c.warnings);
  }
}

// A file too short for a signature, or with another one, is no GIF, in a conversion and in --info
// alike; one with a signature that ends early ends before its screen descriptor.
TEST(Info, FilesThatAreNoGifSayWhy) {
  struct Case {
    Bytes bytes;
    std::string reason;
  };
  const Case cases[] = {
      {{}, "not a GIF file"},
      {{'h', 'e', 'l', 'l', 'o', '\n'}, "not a GIF file"},
      {{'G', 'I', 'F', '8', '9'}, "not a GIF file"},
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H'}, "not a GIF file"},
      {{'G', 'I', 'F', '8', '9', 'a'}, "ends before its screen descriptor"},
      {{'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0, 0}, "ends before its screen descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bytes.begin(), c.bytes.end()));
    ScratchDir dir(ScratchDir::kStay);
    write_file(dir.file("in.gif"), c.bytes);
    const auto converted = run_program(dir.path(), {"in.gif", "out.gif"});
    EXPECT_EQ(converted.status, 1);
    EXPECT_EQ(converted.out, " Oops - I cannot open in.gif as a GIF file\n");
    EXPECT_EQ(converted.err, "talvinor: in.gif: " + c.reason + "\n");
    const auto info = run_program(dir.path(), {"--info=json", "in.gif"});
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.out, "{\"file\": \"in.gif\", \"error\": \"" + c.reason + "\"}\n");
    EXPECT_EQ(info.err, "talvinor: in.gif: " + c.reason + "\n");
  }
  // Among several files, the others are still shown, and the document holds one entry a file.
  ScratchDir dir(ScratchDir::kStay);
  write_file(dir.file("good.gif"), GifBuilder().screen(1, 1, 0x80).trailer().bytes());
  const auto info = run_program(dir.path(), {"--info=json", "missing.gif", "good.gif"});
  EXPECT_EQ(info.status, 1);
  // The reason is the system's, in its words (they differ between systems).
  const std::string head = "talvinor: missing.gif: ";
  ASSERT_EQ(info.err.rfind(head, 0), 0u) << info.err;
  const std::string reason = info.err.substr(head.size(), info.err.size() - head.size() - 1);
  EXPECT_EQ(info.out.rfind("[\n{\"file\": \"missing.gif\", \"error\": \"" + reason +
                               "\"},\n{\n  \"file\": \"good.gif\",",
                           0),
            0u)
      << info.out;
  EXPECT_EQ(info.out.substr(info.out.size() - 4), "}\n]\n");
}

}  // namespace
}  // namespace talvinor
