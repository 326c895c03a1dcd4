// The command line: options before the two names, the names completed, and what the run is to do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/display_size.h"
#include "render/render_state.h"

namespace talvinor {

// What one run converts, and how.
struct RunOptions {
  std::string input_name;   // as opened and printed
  std::string output_name;  // as opened and printed
  std::string temp_dir;     // the canvas file's folder; empty for the current directory
  bool quiet = false;       // only warnings and failures are printed
  bool render = false;      // the frame a viewer shows instead of every image painted raw
  RenderOptions rendering;  // with render: which frame, and how
  bool compact = false;     // encode with the whole 4,096-code table
  DisplayRequest display;   // the part of the screen kept and the size it is brought to
  // With render: every frame from image frames_first to image frames_last (1 = the first) written
  // to a file of its own; 0 when a single output is written.
  std::uint32_t frames_first = 0;
  std::uint32_t frames_last = 0;
};

// The name that stands for standard input as the input and standard output as the output.
constexpr const char* kStreamName = "-";

// The designed usage text, printed when a name is missing and at the head of --help.
const char* usage_text();

// The list of options that --help prints after the usage text.
const char* options_text();

// "talvinor VERSION" and a line feed.
std::string version_line();

enum class CommandAction {
  kConvert,  // options holds what to convert
  kUsage,    // a name is missing: the usage text, status 1
  kHelp,     // the usage text and the options, status 0
  kVersion,  // the version line, status 0
  kError,    // error holds the line for standard error, status 1
  kBatch,    // -o: each of inputs converted into output_dir, with options for every one
  kInfo,     // --info: what each of inputs holds, printed; no file written
};

enum class InfoFormat { kNone, kText, kJson };

struct CommandLine {
  CommandAction action = CommandAction::kUsage;
  RunOptions options;
  std::string error;
  std::string output_dir;  // -o DIR; empty when not given
  InfoFormat info = InfoFormat::kNone;
  std::vector<std::string> inputs;  // for kBatch and kInfo: the names as given, not completed
};

// Reads argv[1..argc-1]. Touches no file, except that an input name without a dot is looked up
// (complete_input_name).
CommandLine parse_command_line(int argc, const char* const* argv);

// A name as it is opened and printed: ".GIF" appended when it holds no dot anywhere.
std::string complete_name(const char* name);

// The input's name as opened: "-" as given; a name without a dot with ".GIF" appended, unless no
// such file exists and the name as given does; any other name as given.
std::string complete_input_name(const char* name);

// The output's name as opened: "-" as given, any other name completed as designed.
std::string complete_output_name(const char* name);

}  // namespace talvinor
