// The command line end to end: options, the names "-" for standard input and output, and where
// the messages go.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/run.h"
#include "support/capture_stdout.h"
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

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Two overlapping images, one interlaced, with extensions: enough for every console line.
Bytes small_input() {
  return GifBuilder()
      .screen(4, 3, 0x81)
      .comment("dropped")
      .plain_image(0, 0, 4, 3, 2, {1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0})
      .plain_image(1, 1, 2, 2, 2, {3, 3, 3, 3}, 0x40)
      .trailer()
      .bytes();
}

// A screen of noise whose output is far larger than a pipe holds.
Bytes large_input() {
  const int side = 400;
  Bytes pixels(side * side);
  std::uint32_t state = 12345;
  for (std::uint8_t& pixel : pixels) {
    state = state * 1103515245u + 12345u;
    pixel = static_cast<std::uint8_t>(state >> 24);
  }
  return GifBuilder()
      .screen(side, side, 0xF7)
      .plain_image(0, 0, side, side, 8, pixels)
      .trailer()
      .bytes();
}

// What the designed run prints and writes for an input, for the stream forms to match.
struct Reference {
  std::string console;
  Bytes output;
};
Reference designed_run(const Bytes& input) {
  ScratchDir dir(ScratchDir::kStay);
  write_file(dir.file("in.gif"), input);
  const auto result = test::convert(dir.path(), "in.gif", "out.gif");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  return {result.out, read_file(dir.file("out.gif"))};
}

TEST(CommandLine, HelpVersionAndBadOptionsTouchNoFile) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_starts;  // standard output begins with this
    std::string err_holds;   // standard error holds this ("" for nothing at all)
  };
  const std::string usage_head =
      "\n TALVINOR is a basic GIF decoder/re-encoder program that takes\n";
  const Case cases[] = {
      {{"--help"}, 0, usage_head, ""},
      {{"-h", "in.gif", "out.gif"}, 0, usage_head, ""},
      {{"-V"}, 0, "talvinor " TALVINOR_TEST_VERSION "\n", ""},
      {{"--version", "in.gif", "out.gif"}, 0, "talvinor " TALVINOR_TEST_VERSION "\n", ""},
      {{"--bogus", "in.gif", "out.gif"}, 1, "", "'--bogus'"},
      {{"-qz", "in.gif", "out.gif"}, 1, "", "'z'"},
      {{"--frame", "0", "in.gif", "out.gif"}, 1, "", "'--frame'"},
      // After the names an option is a third name, and a third name is refused.
      {{"in.gif", "out.gif", "-t"}, 1, "", "more than two names"},
      {{"--frame", "99999999999999999999", "in.gif", "out.gif"}, 1, "", "out of range"},
      {{"-t"}, 1, "", "'t'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ScratchDir dir(ScratchDir::kStay);
    write_file(dir.file("in.gif"), small_input());
    const auto result = run_program(dir.path(), c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out.substr(0, c.out_starts.size()), c.out_starts);
    if (c.status == 1) {
      EXPECT_EQ(result.out, "");
      EXPECT_NE(result.err.find(c.err_holds), std::string::npos) << result.err;
      EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    } else {
      EXPECT_EQ(result.err, "");
    }
    const bool converts = c.out_starts == " creating";
    const std::vector<std::string> left = converts ? std::vector<std::string>{"in.gif", "out.gif"}
                                                   : std::vector<std::string>{"in.gif"};
    EXPECT_EQ(dir.entries(), left);
  }
  // The help lists every option after the designed usage text.
  ScratchDir dir(ScratchDir::kStay);
  const std::string help = run_program(dir.path(), {"--help"}).out;
  for (const char* option :
       {"--help", "--version", "--quiet", "--temp-dir", "--render", "--frame", "--compact",
        "--output-dir", "--info", "--colors", "--palette", "--dither", "--background", "--"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

// What a command line makes a run do: which file it reads, under which name it writes, what it
// prints, where it makes its canvas file, and which picture it writes. The pictures of each mode
// are those of the library's own conversion with the options set directly.
TEST(CommandLine, EachFormTakesItsNamesAndOptions) {
  // Three images, the second with a transparent index, the third over part of the first: the
  // default conversion, the last frame, the frame after image 2 and the compact encoding of each
  // are all different files.
  GifBuilder gif;
  gif.screen(4, 1, 0x83).plain_image(0, 0, 4, 1, 4, {1, 2, 3, 1});
  gif.raw({0x21, 0xF9, 4, 1, 0, 0, 1, 0}).plain_image(0, 0, 4, 1, 4, {1, 1, 2, 2});
  gif.plain_image(0, 0, 1, 1, 4, {3});
  const Bytes input = gif.trailer().bytes();

  struct Mode {
    bool render;
    std::uint32_t frame;
    bool compact;
    bool same(const Mode& o) const {
      return render == o.render && frame == o.frame && compact == o.compact;
    }
  };
  const Mode kDesigned{false, 0, false}, kRender{true, 0, false}, kFrame2{true, 2, false},
      kCompact{false, 0, true}, kRenderCompact{true, 0, true}, kFrame2Compact{true, 2, true};
  std::vector<std::pair<Mode, Bytes>> pictures;
  {
    ScratchDir dir(ScratchDir::kStay);
    write_file(dir.file("in.gif"), input);
    test::CaptureStdout silent;
    for (const Mode& m : {kDesigned, kRender, kFrame2, kCompact, kRenderCompact, kFrame2Compact}) {
      talvinor::RunOptions options;
      options.input_name = dir.file("in.gif");
      options.output_name = dir.file("out.gif");
      options.render = m.render;
      options.rendering.frame = m.frame;
      options.compact = m.compact;
      ASSERT_EQ(talvinor::convert(options), 0);
      const Bytes picture = read_file(dir.file("out.gif"));
      for (const auto& other : pictures) ASSERT_NE(other.second, picture);
      pictures.emplace_back(m, picture);
    }
  }
  const auto picture_of = [&](const Mode& m) {
    for (const auto& p : pictures) {
      if (p.first.same(m)) return p.second;
    }
    return Bytes{};
  };

  struct Case {
    std::vector<std::string> args;
    std::string input;   // the file made for the run to read; "-" for standard input
    std::string output;  // the name the GIF must appear under; "-" for standard output
    bool quiet;
    Mode mode;
    std::string temp_dir = "";  // a missing folder the run must name as its canvas folder
  };
  const Case cases[] = {
      {{"old", "new"}, "old.GIF", "new.GIF", false, kDesigned},
      {{"-q", "a.gif", "b.gif"}, "a.gif", "b.gif", true, kDesigned},
      {{"--quiet", "a.gif", "b.gif"}, "a.gif", "b.gif", true, kDesigned},
      {{"-t", "missing", "a.gif", "b.gif"}, "a.gif", "b.gif", false, kDesigned, "missing"},
      {{"-tmissing", "a.gif", "b.gif"}, "a.gif", "b.gif", false, kDesigned, "missing"},
      {{"--temp-dir", "missing", "a.gif", "b.gif"}, "a.gif", "b.gif", false, kDesigned, "missing"},
      {{"--temp-dir=missing", "a.gif", "b.gif"}, "a.gif", "b.gif", false, kDesigned, "missing"},
      {{"-qt", "-d", "a.gif", "b.gif"}, "a.gif", "b.gif", true, kDesigned, "-d"},
      {{"-r", "a.gif", "b.gif"}, "a.gif", "b.gif", false, kRender},
      {{"--render", "a.gif", "b.gif"}, "a.gif", "b.gif", false, kRender},
      {{"--frame", "2", "a.gif", "b.gif"}, "a.gif", "b.gif", false, kFrame2},
      {{"--frame=4294967295", "a.gif", "b.gif"}, "a.gif", "b.gif", false, kRender},
      {{"-c", "a.gif", "b.gif"}, "a.gif", "b.gif", false, kCompact},
      {{"--compact", "-rq", "a.gif", "b.gif"}, "a.gif", "b.gif", true, kRenderCompact},
      // A long name may be cut short where it stays unique.
      {{"--temp", "missing", "--q", "--fr=2", "a.gif", "b.gif"},
       "a.gif",
       "b.gif",
       true,
       kFrame2,
       "missing"},
      {{"--q", "--fr=2", "--comp", "a.gif", "b.gif"}, "a.gif", "b.gif", true, kFrame2Compact},
      // "--" ends the options; "-" is a name, and gets no ".GIF".
      {{"--", "-q", "-x"}, "-q.GIF", "-x.GIF", false, kDesigned},
      {{"-q", "--", "--", "b.gif"}, "--.GIF", "b.gif", true, kDesigned},
      {{"-", "-"}, "-", "-", false, kDesigned},
      {{"-q", "-", "out"}, "-", "out.GIF", true, kDesigned},
      {{"in.gif", "-q"}, "in.gif", "-q.GIF", false, kDesigned},  // a name, not an option
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += "[" + arg + "]";
    SCOPED_TRACE(trace);
    ScratchDir dir(ScratchDir::kStay);
    test::RunOptions options;
    if (c.input == "-") {
      options.feed_stdin = true;
      options.stdin_bytes = text(input);
    } else {
      write_file(dir.file(c.input), input);
    }
    const auto result = run_program(dir.path(), c.args, options);
    const bool to_stdout = c.output == "-";
    const std::string& console = to_stdout ? result.err : result.out;
    std::vector<std::string> left;
    if (c.input != "-") left.push_back(c.input);
    if (!c.temp_dir.empty()) {
      // The canvas folder is the one named, whatever else the line says.
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(console, "\a***  Cannot Open the temporary file! ***\n");
      EXPECT_EQ(result.err, "talvinor: " + c.temp_dir + ": No such file or directory\n");
      EXPECT_EQ(dir.entries(), left);
      continue;
    }
    EXPECT_EQ(result.status, 0) << result.err;
    if (c.quiet) {
      EXPECT_EQ(console, "");
    } else {
      EXPECT_EQ(console.rfind(" creating a temporary disk file 4x1 bytes long\n", 0), 0u)
          << console;
    }
    if (to_stdout) {
      EXPECT_TRUE(result.out == text(picture_of(c.mode)));
    } else {
      EXPECT_TRUE(read_file(dir.file(c.output)) == picture_of(c.mode));
      left.push_back(c.output);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(dir.entries(), left);
  }
}

TEST(CommandLine, QuietKeepsOnlyWarningsAndFailures) {
  const Reference designed = designed_run(small_input());
  ScratchDir dir(ScratchDir::kStay);
  write_file(dir.file("in.gif"), small_input());
  auto result = run_program(dir.path(), {"-q", "in.gif", "out.gif"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(read_file(dir.file("out.gif")), designed.output);

  Bytes cut = small_input();
  cut.resize(cut.size() - 4);
  write_file(dir.file("cut.gif"), cut);
  result = run_program(dir.path(), {"--quiet", "cut.gif", "out.gif"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, " Warning - cut.gif ends before its trailer\n");
  result = run_program(dir.path(), {"-q", "none.gif", "out.gif"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, " Oops - I cannot open none.gif as a GIF file\n");
}

TEST(CommandLine, TempDirHoldsTheCanvasFile) {
  const Reference designed = designed_run(small_input());
  ScratchDir dir(ScratchDir::kStay);
  write_file(dir.file("in.gif"), small_input());
  ASSERT_EQ(mkdir(dir.file("work").c_str(), 0700), 0);
  // /proc takes no files: the run succeeds only if the canvas file goes where -t says.
  auto result =
      run_program("/proc", {"-t", dir.file("work"), dir.file("in.gif"), dir.file("out.gif")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, designed.console);
  EXPECT_EQ(read_file(dir.file("out.gif")), designed.output);
  EXPECT_TRUE(test::entries_of(dir.file("work")).empty());

  for (const std::string& folder :
       {dir.file("missing"), dir.file("in.gif"), std::string("/proc")}) {
    SCOPED_TRACE(folder);
    result = run_program(dir.path(), {"--temp-dir=" + folder, "in.gif", "new.gif"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\a***  Cannot Open the temporary file! ***\n");
    EXPECT_FALSE(test::file_exists(dir.file("new.gif")));
  }
}

TEST(CommandLine, DotlessInputIsReadAsNamedWhenNoGifFileExists) {
  const Reference designed = designed_run(small_input());
  ScratchDir dir(ScratchDir::kStay);
  write_file(dir.file("nodot"), small_input());
  const auto result = run_program(dir.path(), {"nodot", "out"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(dir.file("out.GIF")), designed.output);
}

// Standard input is read once, front to back, from a pipe; a GIF on standard output sends every
// message to standard error; with a file output the console stays where it was designed to be.
TEST(CommandLine, StreamNames) {
  for (const Bytes& input : {small_input(), large_input()}) {
    SCOPED_TRACE(input.size());
    const Reference designed = designed_run(input);
    struct Case {
      std::vector<std::string> args;
      bool piped_in;
      bool gif_on_stdout;
    };
    for (const Case& c : {Case{{"-", "-"}, true, true}, Case{{"-", "out.gif"}, true, false},
                          Case{{"in.gif", "-"}, false, true}, Case{{"--", "-", "-"}, true, true}}) {
      SCOPED_TRACE(c.args[0] + " " + c.args[1]);
      ScratchDir dir(ScratchDir::kStay);
      write_file(dir.file("in.gif"), input);
      test::RunOptions options;
      options.feed_stdin = c.piped_in;
      options.stdin_bytes = text(input);
      const auto result = run_program(dir.path(), c.args, options);
      EXPECT_EQ(result.status, 0);
      if (c.gif_on_stdout) {
        EXPECT_TRUE(result.out == text(designed.output));
        EXPECT_EQ(result.err, designed.console);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.gif"});
      } else {
        EXPECT_EQ(result.out, designed.console);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(dir.file("out.gif")), designed.output);
      }
    }
  }
}

TEST(CommandLine, StreamNameErrors) {
  ScratchDir dir(ScratchDir::kStay);
  const Bytes input = small_input();
  write_file(dir.file("in.gif"), input);
  // Not a GIF on standard input.
  test::RunOptions options;
  options.feed_stdin = true;
  options.stdin_bytes = "not a GIF at all";
  auto result = run_program(dir.path(), {"-", "-"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind(" Oops - I cannot open - as a GIF file\n", 0), 0u) << result.err;

  // The same file through a descriptor: standard input named as the output, and standard output
  // appending to the input.
  options = {};
  options.stdin_file = dir.file("in.gif");
  result = run_program(dir.path(), {"-", "in.gif"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.rfind(" Oops - in.gif is the input file\n", 0), 0u) << result.out;
  options = {};
  options.stdout_file = dir.file("in.gif");
  result = run_program(dir.path(), {"in.gif", "-"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind(" Oops - - is the input file\n", 0), 0u) << result.err;
  EXPECT_EQ(read_file(dir.file("in.gif")), input);

  // A reader that has gone is a failed write: its message, status 1, nothing left behind.
  write_file(dir.file("big.gif"), large_input());
  options = {};
  options.closed_stdout = true;
  result = run_program(dir.path(), {"-q", "big.gif", "-"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, " Oops - I cannot write -\ntalvinor: -: Broken pipe\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.gif", "in.gif"}));
}

}  // namespace
}  // namespace talvinor
