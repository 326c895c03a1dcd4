// The command line read into what a run is to do, without running it.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/batch.h"
#include "support/gif_builder.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::ScratchDir;

// Puts a program name at index 0, so the parser sees `args` from index 1 on, as it would from
// `main`. The pointers borrow the strings in `args`, which must outlive the call. No null pointer
// ends the array, so the count passed is the one bound on reading it.
CommandLine parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"talvinor"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(Names, CompletedWithGifOnlyWhenTheyHoldNoDot) {
  struct Case {
    const char* given;
    const char* opened;
  };
  for (const Case& c : {Case{"OLD", "OLD.GIF"}, Case{"old.gif", "old.gif"}, Case{"a.b/c", "a.b/c"},
                        Case{"dir/name", "dir/name.GIF"}, Case{"name.", "name."}, Case{".", "."}}) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(complete_name(c.given), c.opened);
  }
  const std::string long_name(300, 'n');
  EXPECT_EQ(complete_name(long_name.c_str()), long_name + ".GIF");
}

TEST(Options, HelpVersionAndUsage) {
  struct Case {
    std::vector<std::string> args;
    CommandAction action;
  };
  // Help and version win without any names and also inside a cluster such as `-qh`. An empty input
  // name counts as a usage error, like a missing one.
  const Case cases[] = {
      {{}, CommandAction::kUsage},
      {{"in"}, CommandAction::kUsage},
      {{"-q", "in"}, CommandAction::kUsage},
      {{"--"}, CommandAction::kUsage},
      {{"", "out"}, CommandAction::kUsage},
      {{"-h"}, CommandAction::kHelp},
      {{"--help", "in", "out"}, CommandAction::kHelp},
      {{"-qh"}, CommandAction::kHelp},
      {{"-V"}, CommandAction::kVersion},
      {{"--version"}, CommandAction::kVersion},
      {{"--ver"}, CommandAction::kVersion},
      {{"--", "-h"}, CommandAction::kUsage},  // a name now, and the second is missing
  };
  for (const Case& c : cases) {
    // The first row has no arguments, so `args[0]` must not be read for it.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(parse(c.args).action, c.action);
  }
  // The macro must expand to a string literal, since it is joined to its neighbours at compile
  // time.
  EXPECT_EQ(version_line(), "talvinor " TALVINOR_TEST_VERSION "\n");
}

TEST(Options, ErrorsAreOneLineNamingTheOptionAndPointingToHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string named;  // what the line must quote
  };
  const Case cases[] = {
      {{"--bogus", "a", "b"}, "'--bogus'"},
      {{"-x", "a", "b"}, "'x'"},
      {{"-qx", "a", "b"}, "'x'"},
      {{"-t"}, "'t'"},
      {{"--temp-dir"}, "'--temp-dir'"},
      {{"--temp-dir="}, "'--temp-dir'"},
      {{"-t", ""}, "'-t'"},
      {{"--quiet=yes", "a", "b"}, "'--quiet'"},
      {{"--frame"}, "'--frame'"},
      {{"--frame", "0", "a", "b"}, "'--frame'"},
      {{"--frame=-1", "a", "b"}, "'--frame'"},
      {{"--frame", "2x", "a", "b"}, "'--frame'"},
      {{"--frame", "4294967296", "a", "b"}, "'--frame'"},
      {{"--frame", "", "a", "b"}, "'--frame'"},
      {{"--renderx", "a", "b"}, "'--renderx'"},
      {{"--colors", "1", "a", "b"}, "'--colors'"},
      {{"--colors=257", "a", "b"}, "'--colors'"},
      {{"--colors", "16x", "a", "b"}, "'--colors'"},
      {{"--colors", "", "a", "b"}, "'--colors'"},
      {{"--dither", "floyd", "a", "b"}, "'--dither'"},
      {{"--palette=", "a", "b"}, "'--palette'"},
      {{"--background", "#12345", "a", "b"}, "'--background'"},
      {{"--background=1,2", "a", "b"}, "'--background'"},
      {{"--palette", "bw", "--colors", "4", "a", "b"}, "'--palette' and '--colors'"},
      {{"--colors", "4", "--palette", "x.gif", "a", "b"}, "'--palette' and '--colors'"},
      // A third name would be ignored, and the second file overwritten.
      {{"a.gif", "b.gif", "c.gif"}, "more than two names"},
      {{"a.gif", "b.gif", "-q"}, "more than two names"},
      {{"--frame", "99999999999999999999", "a", "b"}, "out of range"},
      {{"--frame=4294967296", "a", "b"}, "out of range"},
      {{"-o"}, "'o'"},
      {{"-o", "", "a"}, "'-o'"},
      {{"--output-dir", "out"}, "'-o' needs one or more names"},
      {{"-o", "out", "a", ""}, "empty name"},
      {{"--info"}, "'--info' needs one or more names"},
      {{"--info=xml", "a"}, "'xml'"},
      {{"--info", "-o", "out", "a"}, "do not go together"},
      {{"--resize", "64", "a", "b"}, "'--resize'"},
      {{"--resize", "_x_", "a", "b"}, "'--resize'"},
      {{"--resize", "0x5", "a", "b"}, "'--resize'"},
      {{"--resize=65536x1", "a", "b"}, "'--resize'"},
      {{"--fit", "_x64", "a", "b"}, "'--fit'"},
      {{"--crop", "1,2,3", "a", "b"}, "'--crop'"},
      {{"--crop", "-1,0,3x3", "a", "b"}, "'--crop'"},
      {{"--crop", "0,0,0x3", "a", "b"}, "'--crop'"},
      {{"--filter", "bicubic", "a", "b"}, "'--filter'"},
      {{"--frames", "3", "a", "b"}, "'--frames'"},
      {{"--frames", "5-2", "a", "b"}, "'--frames'"},
      {{"--frames", "0-2", "a", "b"}, "'--frames'"},
      {{"--frames", "all", "--frame", "2", "a", "b"}, "'--frames'"},
      {{"--frames", "all", "a", "-"}, "'--frames'"},
      {{"--f", "a", "b"}, "'--f'"},  // fit, filter, frame and frames
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const CommandLine line = parse(c.args);
    ASSERT_EQ(line.action, CommandAction::kError);
    EXPECT_NE(line.error.find(c.named), std::string::npos) << line.error;
    EXPECT_NE(line.error.find("--help"), std::string::npos) << line.error;
    EXPECT_EQ(line.error.rfind("talvinor: ", 0), 0u) << line.error;
    EXPECT_EQ(line.error.find('\n'), line.error.size() - 1) << line.error;
  }
}

TEST(Options, ColourChoices) {
  struct Case {
    std::vector<std::string> args;
    std::uint16_t colors;
    std::string palette;
    DitherMethod dither;
    bool has_background;
    Rgb background;
    bool render;
  };
  const Case cases[] = {
      {{"a", "b"}, 0, "", DitherMethod::kFloydSteinberg, false, 0, false},
      {{"--colors", "2", "a", "b"}, 2, "", DitherMethod::kFloydSteinberg, false, 0, false},
      {{"--colors=256", "-r", "a", "b"}, 256, "", DitherMethod::kFloydSteinberg, false, 0, true},
      {{"--col", "016", "a", "b"}, 16, "", DitherMethod::kFloydSteinberg, false, 0, false},
      {{"--palette", "web", "a", "b"}, 0, "web", DitherMethod::kFloydSteinberg, false, 0, false},
      {{"--dither=ordered", "--pal=p.gif", "a", "b"},
       0,
       "p.gif",
       DitherMethod::kOrdered,
       false,
       0,
       false},
      {{"--dither", "none", "a", "b"}, 0, "", DitherMethod::kNone, false, 0, false},
      {{"--dither", "ordered", "--dither", "fs", "a", "b"},
       0,
       "",
       DitherMethod::kFloydSteinberg,
       false,
       0,
       false},
      // A background is a rendered frame's: it implies --render.
      {{"--background", "#FF8000", "a", "b"},
       0,
       "",
       DitherMethod::kFloydSteinberg,
       true,
       0xFF8000,
       true},
      {{"--back=0,128,255", "a", "b"}, 0, "", DitherMethod::kFloydSteinberg, true, 0x0080FF, true},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += "[" + arg + "]";
    SCOPED_TRACE(trace);
    const CommandLine line = parse(c.args);
    ASSERT_EQ(line.action, CommandAction::kConvert) << line.error;
    EXPECT_EQ(line.options.rendering.colors, c.colors);
    EXPECT_EQ(line.options.rendering.palette, c.palette);
    EXPECT_EQ(line.options.rendering.dither, c.dither);
    EXPECT_EQ(line.options.rendering.has_background, c.has_background);
    EXPECT_EQ(line.options.rendering.background, c.background);
    EXPECT_EQ(line.options.render, c.render);
  }
}

TEST(Options, SeveralInputsForOutputDirAndInfo) {
  struct Case {
    std::vector<std::string> args;
    CommandAction action;
    std::string output_dir;
    InfoFormat info;
    std::vector<std::string> inputs;
  };
  const Case cases[] = {
      {{"-o", "out", "a.gif"}, CommandAction::kBatch, "out", InfoFormat::kNone, {"a.gif"}},
      {{"-qoout", "a", "b", "c"}, CommandAction::kBatch, "out", InfoFormat::kNone, {"a", "b", "c"}},
      {{"--output-dir=d", "--", "-x", "-"},
       CommandAction::kBatch,
       "d",
       InfoFormat::kNone,
       {"-x", "-"}},
      {{"--info", "a"}, CommandAction::kInfo, "", InfoFormat::kText, {"a"}},
      {{"--info=text", "a", "b", "c"},
       CommandAction::kInfo,
       "",
       InfoFormat::kText,
       {"a", "b", "c"}},
      {{"--info=json", "-"}, CommandAction::kInfo, "", InfoFormat::kJson, {"-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const CommandLine line = parse(c.args);
    ASSERT_EQ(line.action, c.action) << line.error;
    EXPECT_EQ(line.output_dir, c.output_dir);
    EXPECT_EQ(line.info, c.info);
    EXPECT_EQ(line.inputs, c.inputs);  // completed only when each is read
  }
  EXPECT_TRUE(parse({"-q", "-o", "out", "a"}).options.quiet);  // every option is for every file
}

// The name an input gets in -o's folder: its last name, completed on its own.
TEST(Options, OutputInFolderTakesTheLastName) {
  struct Case {
    std::string folder;
    std::string input;
    std::string output;
  };
  const Case cases[] = {
    {"out", "a.gif", "out/a.gif"},
    {"out/", "pics/cat", "out/cat.GIF"},     // the folder's dot does not count
    {"o.d", "pics.old/cat", "o.d/cat.GIF"},  // nor the input's folder's
    {"out", "../x/y.z.gif", "out/y.z.gif"},
    {"out", "pics/", ""},  // no file name to write under
    {"out", "pics/..", ""},
    {"out", ".", ""},
#if defined(_WIN32)
    {"out", "pics\\cat.gif", "out/cat.gif"},
    {"C:", "D:cat.gif", "C:cat.gif"},
    {"out\\", "C:\\pics\\cat", "out\\cat.GIF"},
#else
    {"out", "pics\\cat.gif", "out/pics\\cat.gif"},  // a backslash is a letter here
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.input);
    EXPECT_EQ(output_in_folder(c.folder, c.input), c.output);
  }
}

// The display's options: the sizes, the crop, the filter and the frames, and "--fr" still the
// single frame beside "--frames".
TEST(Options, DisplayOptionsAreRead) {
  CommandLine line = parse(
      {"--crop", "3,0,10x20", "--resize", "_x64", "--filter=nearest", "--frames", "2-7", "a", "b"});
  ASSERT_EQ(line.action, CommandAction::kConvert);
  const DisplayRequest& display = line.options.display;
  EXPECT_TRUE(display.crop_given);
  EXPECT_EQ(display.crop_left, 3u);
  EXPECT_EQ(display.crop_top, 0u);
  EXPECT_EQ(display.crop_width, 10u);
  EXPECT_EQ(display.crop_height, 20u);
  EXPECT_EQ(display.rule, SizeRule::kResize);
  EXPECT_EQ(display.width, 0);
  EXPECT_EQ(display.height, 64);
  EXPECT_EQ(display.filter, ResampleFilter::kNearest);
  EXPECT_EQ(line.options.frames_first, 2u);
  EXPECT_EQ(line.options.frames_last, 7u);
  EXPECT_TRUE(line.options.render);

  line = parse({"--fit", "240x240", "--frames", "all", "a", "b"});
  ASSERT_EQ(line.action, CommandAction::kConvert);
  EXPECT_EQ(line.options.display.rule, SizeRule::kFit);
  EXPECT_EQ(line.options.display.filter, ResampleFilter::kLanczos);
  EXPECT_EQ(line.options.frames_first, 1u);
  EXPECT_EQ(line.options.frames_last, UINT32_MAX);

  line = parse({"--fr", "3", "a", "b"});
  ASSERT_EQ(line.action, CommandAction::kConvert);
  EXPECT_EQ(line.options.rendering.frame, 3u);
  EXPECT_EQ(line.options.frames_first, 0u);
}

// A dotless input is opened with ".GIF" when that file exists, or whenever neither does (so the
// designed message names NAME.GIF); as it was given only when that is the file there is.
TEST(Options, DotlessInputFallsBackToTheNameAsGiven) {
  // The names below are looked up relative to the working directory, so this object must make its
  // directory the current one and stay alive to the end of the test.
  ScratchDir dir;
  test::write_file(dir.file("plain"), {1});
  test::write_file(dir.file("both"), {1});
  test::write_file(dir.file("both.GIF"), {1});
  EXPECT_EQ(complete_input_name("plain"), "plain");
  EXPECT_EQ(complete_input_name("both"), "both.GIF");
  EXPECT_EQ(complete_input_name("neither"), "neither.GIF");
  EXPECT_EQ(complete_input_name("-"), "-");
  EXPECT_EQ(complete_output_name("plain"), "plain.GIF");  // outputs keep the designed completion
  EXPECT_EQ(complete_output_name("-"), "-");
}

}  // namespace
}  // namespace talvinor
