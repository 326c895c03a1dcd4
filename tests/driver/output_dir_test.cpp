// The names a run is given, end to end: two names convert, a third is refused, and -o DIR
// converts each input as a run of its own, refusing before anything is written what would
// overwrite a file or write two inputs to one name, and going on past a failed input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "support/gif_builder.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::Bytes;
using test::GifBuilder;
using test::read_file;
using test::run_program;
using test::ScratchDir;
using test::write_file;

// Inputs that differ in size, number of images and the console lines they give.
Bytes input(int seed) {
  GifBuilder gif;
  gif.screen(static_cast<std::uint16_t>(4 + seed), 3, 0x81);
  for (int i = 0; i <= seed; ++i) {
    gif.plain_image(static_cast<std::uint16_t>(i), 0, 2, 2, 2,
                    {static_cast<std::uint8_t>(i & 3), 1, 2, 3});
  }
  return gif.trailer().bytes();
}

// An input that ends inside its first image: converted, with a warning.
Bytes cut_input() {
  Bytes bytes = input(0);
  bytes.resize(bytes.size() - 4);
  return bytes;
}

// What a run of its own prints and writes for one input, to compare a run of many with.
struct Single {
  std::string out;
  std::string err;
  Bytes output;
};
Single single_run(const Bytes& bytes, const std::string& name, bool quiet) {
  ScratchDir dir(ScratchDir::kStay);
  write_file(dir.file(name), bytes);
  std::vector<std::string> args;
  if (quiet) args.emplace_back("-q");
  args.insert(args.end(), {name, "out.gif"});
  const auto result = run_program(dir.path(), args);
  EXPECT_EQ(result.status, 0);
  return {result.out, result.err, read_file(dir.file("out.gif"))};
}

// Every case that is refused before any file is touched: one line on standard error, status 1,
// nothing printed on standard output, and the folder as it was.
TEST(OutputDir, RefusalsTouchNoFile) {
  struct Case {
    std::vector<std::string> args;
    std::string err_holds;
  };
  const Case cases[] = {
      // A shell's wildcard over three files: b.gif would have been overwritten.
      {{"a.gif", "b.gif", "c.gif"}, "more than two names given; use -o DIR"},
      {{"-q", "a.gif", "b.gif", "c.gif", "d.gif"}, "more than two names"},
      {{"-o", "missing", "a.gif"}, "missing: No such file or directory"},
      {{"-o", "a.gif", "b.gif"}, "a.gif: Not a directory"},
      {{"-o", "out", "a.gif", "sub/a.gif"},
       "a.gif and sub/a.gif would both be written to out/a.gif"},
      {{"-o", "out", "a.gif", "a.gif"}, "would both be written"},
      {{"-o", "out", "a", "a.GIF"}, "would both be written"},  // "a" is completed to a.GIF first
      // An output that names its input, through the folder given or the one it is in.
      {{"-o", ".", "b.gif", "a.gif"}, "./b.gif: is an input file"},
      {{"-o", "sub", "b.gif", "sub/a.gif"}, "sub/a.gif: is an input file"},
      {{"-o", "out", "a.gif", "-"}, "'-' is not an input with -o"},
      {{"-o", "out", "sub/"}, "sub/: names no file to write in out"},
      {{"-o", "out"}, "needs one or more names"},
      // A palette file is read once, before any input: one that fails is refused as a name is.
      {{"--palette", "missing.gif", "-o", "out", "a.gif", "b.gif"},
       "missing.gif: No such file or directory"},
      {{"--palette", "out", "-o", "out", "a.gif"}, "out: "},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += "[" + arg + "]";
    SCOPED_TRACE(trace);
    ScratchDir dir(ScratchDir::kStay);
    ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0777), 0);
    for (const char* name : {"a.gif", "b.gif", "c.gif", "d.gif", "a.GIF", "sub/a.gif"}) {
      write_file(dir.file(name), input(1));
    }
    const auto result = run_program(dir.path(), c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("talvinor: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.err_holds), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.GIF", "a.gif", "b.gif", "c.gif", "d.gif",
                                                       "out", "sub"}));
    EXPECT_EQ(test::entries_of(dir.file("out")), std::vector<std::string>{});
    EXPECT_EQ(test::entries_of(dir.file("sub")), std::vector<std::string>{"a.gif"});
    for (const char* name : {"a.gif", "b.gif", "c.gif", "d.gif", "sub/a.gif"}) {
      EXPECT_EQ(read_file(dir.file(name)), input(1)) << name;
    }
  }
}

// Each input is a run of its own: the same output bytes and, in order, the same console lines as
// two names give it; one input or many; with -q only the warning is left.
TEST(OutputDir, EachInputConvertsAsARunOfItsOwn) {
  const std::vector<Bytes> inputs = {input(0), input(2), cut_input(), input(1)};
  const std::vector<std::string> names = {"p0.gif", "deep/p1.gif", "cut.gif", "p3"};
  for (const bool quiet : {false, true}) {
    for (const std::size_t count : {std::size_t{1}, inputs.size()}) {
      SCOPED_TRACE(std::string(quiet ? "-q, " : "") + std::to_string(count) + " inputs");
      ScratchDir dir(ScratchDir::kStay);
      ASSERT_EQ(::mkdir(dir.file("deep").c_str(), 0777), 0);
      ASSERT_EQ(::mkdir(dir.file("flat").c_str(), 0777), 0);
      std::vector<std::string> args;
      if (quiet) args.emplace_back("-q");
      args.insert(args.end(), {"-o", "flat"});
      std::string out;
      std::string err;
      std::vector<std::string> written;
      for (std::size_t i = 0; i < count; ++i) {
        write_file(dir.file(names[i]), inputs[i]);
        args.push_back(names[i]);
        const std::string base = names[i].substr(names[i].rfind('/') + 1);
        // A run of its own names the input as it was given; -o names it the same way.
        const Single alone = single_run(inputs[i], base, quiet);
        out += alone.out;
        err += alone.err;
        written.push_back(base.find('.') == std::string::npos ? base + ".GIF" : base);
      }
      const auto result = run_program(dir.path(), args);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, err);
      // The only line that names an input is the cut one's warning, and it has no folder.
      EXPECT_EQ(result.out, out);
      if (count > 1) {
        EXPECT_NE(out.find(" Warning - cut.gif ends before its trailer\n"), std::string::npos);
      }
      std::vector<std::string> sorted = written;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(test::entries_of(dir.file("flat")), sorted);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(read_file(dir.file("flat/" + written[i])),
                  single_run(inputs[i], "x.gif", true).output)
            << written[i];
      }
    }
  }
}

// A failed input prints its message and reason and leaves nothing in DIR; the others convert, the
// last line on standard error counts the failures, and the status is 1.
TEST(OutputDir, FailedInputsAreCountedAndTheRestConvert) {
  ScratchDir dir(ScratchDir::kStay);
  ASSERT_EQ(::mkdir(dir.file("flat").c_str(), 0777), 0);
  write_file(dir.file("good1.gif"), input(0));
  write_file(dir.file("text.gif"), {'h', 'e', 'l', 'l', 'o', '\n'});
  write_file(dir.file("good2.gif"), input(1));
  const auto result = run_program(
      dir.path(), {"-q", "-o", "flat", "good1.gif", "text.gif", "missing.gif", "good2.gif"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            " Oops - I cannot open text.gif as a GIF file\n"
            " Oops - I cannot open missing.gif as a GIF file\n");
  EXPECT_EQ(result.err,
            "talvinor: text.gif: not a GIF file\n"
            "talvinor: missing.gif: No such file or directory\n"
            "talvinor: 2 of 4 files not converted\n");
  EXPECT_EQ(test::entries_of(dir.file("flat")),
            (std::vector<std::string>{"good1.gif", "good2.gif"}));
  EXPECT_EQ(read_file(dir.file("flat/good2.gif")), single_run(input(1), "x.gif", true).output);
}

// A failure part way through writing (here a file-size limit) leaves neither the output nor its
// unnamed file in DIR, and the next input still converts.
TEST(OutputDir, AWriteThatFailsLeavesNothingOfItsInput) {
  const int side = 300;
  Bytes noise(side * side);
  std::uint32_t state = 7;
  for (std::uint8_t& pixel : noise) {
    state = state * 1103515245u + 12345u;
    pixel = static_cast<std::uint8_t>(state >> 24);
  }
  ScratchDir dir(ScratchDir::kStay);
  ASSERT_EQ(::mkdir(dir.file("flat").c_str(), 0777), 0);
  write_file(dir.file("large.gif"), GifBuilder()
                                        .screen(side, side, 0xF7)
                                        .plain_image(0, 0, side, side, 8, noise)
                                        .trailer()
                                        .bytes());
  write_file(dir.file("small.gif"), input(2));
  test::RunOptions limited;
  limited.file_size_limit = 100000;  // above the 90,000-byte canvas, below the output
  const auto result =
      run_program(dir.path(), {"-q", "-o", "flat", "large.gif", "small.gif"}, limited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, " Oops - I cannot write flat/large.gif\n");
  EXPECT_EQ(result.err,
            "talvinor: flat/large.gif: File too large\n"
            "talvinor: 1 of 2 files not converted\n");
  EXPECT_EQ(test::entries_of(dir.file("flat")), std::vector<std::string>{"small.gif"});
}

// SIGTERM part way through a run of many inputs ends it as the signal ends a process: the inputs
// converted before have their whole outputs, the one being converted leaves nothing, and no canvas
// file is left.
TEST(OutputDir, ASignalLeavesWholeOutputsAndNothingOfTheCurrentInput) {
  const int side = 500;
  ScratchDir dir(ScratchDir::kStay);
  for (const char* folder : {"flat", "tmp"}) ASSERT_EQ(::mkdir(dir.file(folder).c_str(), 0777), 0);
  std::vector<std::string> args = {"-t", "tmp", "-o", "flat"};
  std::vector<Bytes> inputs;
  for (int i = 0; i < 8; ++i) {
    Bytes noise(side * side);
    std::uint32_t state = 11u + static_cast<std::uint32_t>(i);
    for (std::uint8_t& pixel : noise) {
      state = state * 1103515245u + 12345u;
      pixel = static_cast<std::uint8_t>(state >> 24);
    }
    inputs.push_back(GifBuilder()
                         .screen(side, side, 0xF7)
                         .plain_image(0, 0, side, side, 8, noise)
                         .trailer()
                         .bytes());
    const std::string name = "n" + std::to_string(i) + ".gif";
    write_file(dir.file(name), inputs.back());
    args.push_back(name);
  }
  const std::string console = dir.file("console.txt");
  const pid_t child = test::start_program(dir.path(), args, console);
  // The third input's first image: two outputs are named, the third is being written.
  bool reached = false;
  for (int wait = 0; wait < 20000 && !reached; ++wait) {
    const Bytes seen = read_file(console);
    const std::string text(seen.begin(), seen.end());
    std::size_t at = 0;
    int lines = 0;
    while ((at = text.find(" processing input image", at)) != std::string::npos) {
      ++lines;
      ++at;
    }
    reached = lines >= 3;
    if (!reached) ::usleep(500);
  }
  if (reached) ::kill(child, SIGTERM);
  const auto result = test::finish_program(child, console);
  ASSERT_TRUE(reached) << "the run ended first";
  EXPECT_EQ(result.term_signal, SIGTERM) << "status " << result.status;
  EXPECT_EQ(test::entries_of(dir.file("tmp")), std::vector<std::string>{});
  const std::vector<std::string> left = test::entries_of(dir.file("flat"));
  EXPECT_GE(left.size(), 2u);
  EXPECT_LT(left.size(), inputs.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Named in order, each whole.
    EXPECT_EQ(left[i], "n" + std::to_string(i) + ".gif");
    EXPECT_EQ(read_file(dir.file("flat/" + left[i])), single_run(inputs[i], "x.gif", true).output);
  }
}

}  // namespace
}  // namespace talvinor
