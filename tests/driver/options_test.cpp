// The command line read into what a run is to do, without running it.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gif_builder.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

using test::ScratchDir;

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

struct Converts {
  std::vector<std::string> args;
  std::string input;
  std::string output;
  std::string temp_dir;
  bool quiet;
  bool render;
  std::uint32_t frame;
  bool compact;
};

TEST(Options, FillTheRunOptions) {
  const Converts cases[] = {
      {{"old", "new"}, "old.GIF", "new.GIF", "", false, false, 0, false},
      {{"a.gif", "b.gif", "ignored", "-q"}, "a.gif", "b.gif", "", false, false, 0, false},
      {{"-q", "a.gif", "b.gif"}, "a.gif", "b.gif", "", true, false, 0, false},
      {{"--quiet", "a.gif", "b.gif"}, "a.gif", "b.gif", "", true, false, 0, false},
      {{"-t", "/tmp", "a.gif", "b.gif"}, "a.gif", "b.gif", "/tmp", false, false, 0, false},
      {{"-t/tmp", "a.gif", "b.gif"}, "a.gif", "b.gif", "/tmp", false, false, 0, false},
      {{"--temp-dir", "/tmp", "a.gif", "b.gif"}, "a.gif", "b.gif", "/tmp", false, false, 0, false},
      {{"--temp-dir=/tmp", "a.gif", "b.gif"}, "a.gif", "b.gif", "/tmp", false, false, 0, false},
      {{"-qt", "-d", "a.gif", "b.gif"}, "a.gif", "b.gif", "-d", true, false, 0, false},
      {{"-r", "a.gif", "b.gif"}, "a.gif", "b.gif", "", false, true, 0, false},
      {{"--render", "a.gif", "b.gif"}, "a.gif", "b.gif", "", false, true, 0, false},
      {{"--frame", "3", "a.gif", "b.gif"}, "a.gif", "b.gif", "", false, true, 3, false},
      {{"--frame=4294967295", "a.gif", "b.gif"},
       "a.gif",
       "b.gif",
       "",
       false,
       true,
       4294967295u,
       false},
      {{"-c", "a.gif", "b.gif"}, "a.gif", "b.gif", "", false, false, 0, true},
      {{"--compact", "-rq", "a.gif", "b.gif"}, "a.gif", "b.gif", "", true, true, 0, true},
      // A long name may be cut short where it stays unique.
      {{"--temp", "/tmp", "--q", "--fr=2", "a.gif", "b.gif"},
       "a.gif",
       "b.gif",
       "/tmp",
       true,
       true,
       2,
       false},
      // "--" ends the options; "-" is a name, and gets no ".GIF".
      {{"--", "-q", "-x"}, "-q.GIF", "-x.GIF", "", false, false, 0, false},
      {{"-q", "--", "--", "b.gif"}, "--.GIF", "b.gif", "", true, false, 0, false},
      {{"-", "-"}, "-", "-", "", false, false, 0, false},
      {{"-q", "-", "out"}, "-", "out.GIF", "", true, false, 0, false},
      {{"in.gif", "-q"}, "in.gif", "-q.GIF", "", false, false, 0, false},  // a name, not an option
  };
  for (const Converts& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += "[" + arg + "]";
    SCOPED_TRACE(trace);
    const CommandLine line = parse(c.args);
    ASSERT_EQ(line.action, CommandAction::kConvert) << line.error;
    EXPECT_EQ(line.options.input_name, c.input);
    EXPECT_EQ(line.options.output_name, c.output);
    EXPECT_EQ(line.options.temp_dir, c.temp_dir);
    EXPECT_EQ(line.options.quiet, c.quiet);
    EXPECT_EQ(line.options.render, c.render);
    EXPECT_EQ(line.options.rendering.frame, c.frame);
    EXPECT_EQ(line.options.compact, c.compact);
  }
}

TEST(Options, HelpVersionAndUsage) {
  struct Case {
    std::vector<std::string> args;
    CommandAction action;
  };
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
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(parse(c.args).action, c.action);
  }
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

// A dotless input is opened with ".GIF" when that file exists, or whenever neither does (so the
// designed message names NAME.GIF); as it was given only when that is the file there is.
TEST(Options, DotlessInputFallsBackToTheNameAsGiven) {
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
