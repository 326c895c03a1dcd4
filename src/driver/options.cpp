/*
 * Turns the argument vector into a CommandLine: an action, the options given and the names to work
 * on, or one error line. parse_command_line looks each option up in kOptions and hands its value
 * to apply, which checks and stores it; the first fault ends the parse. Combinations of options
 * and the number of names are judged only after the last option is read, so the order they were
 * given in does not matter. The completion functions serve the single conversion here and are also
 * open to callers that read lists of names.
 */
#include "driver/options.h"

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "render/color_value.h"

#ifndef TALVINOR_VERSION
#error "TALVINOR_VERSION is set from the project version by the build"
#endif

namespace talvinor {
namespace {

// Ties a row of kOptions to its case in apply. A new option needs all three: without a case, apply
// would accept it and change nothing.
enum class OptionId {
  kHelp,
  kVersion,
  kQuiet,
  kTempDir,
  kRender,
  kFrame,
  kCompact,
  kOutputDir,
  kInfo,
  kColors,
  kPalette,
  kDither,
  kBackground,
  kResize,
  kFit,
  kCrop,
  kFilter,
  kFrames,
};

struct KnownOption {
  char short_name;  // '\0' when the option has only its long name
  const char* long_name;
  bool takes_value;
  OptionId id;
  // The value is never taken from the next argument: in "--info a.gif" the file stays a name. An
  // option with neither this flag nor takes_value refuses "=VALUE".
  bool value_after_equals = false;  // an optional value, given only as --name=VALUE
};

// The lookups return pointers to these rows, which stay valid for the whole run.
constexpr KnownOption kOptions[] = {
    {'h', "help", false, OptionId::kHelp},
    {'V', "version", false, OptionId::kVersion},
    {'q', "quiet", false, OptionId::kQuiet},
    {'t', "temp-dir", true, OptionId::kTempDir},
    {'r', "render", false, OptionId::kRender},
    {'\0', "frame", true, OptionId::kFrame},
    {'c', "compact", false, OptionId::kCompact},
    {'o', "output-dir", true, OptionId::kOutputDir},
    {'\0', "info", false, OptionId::kInfo, true},
    {'\0', "colors", true, OptionId::kColors},
    {'\0', "palette", true, OptionId::kPalette},
    {'\0', "dither", true, OptionId::kDither},
    {'\0', "background", true, OptionId::kBackground},
    {'\0', "resize", true, OptionId::kResize},
    {'\0', "fit", true, OptionId::kFit},
    {'\0', "crop", true, OptionId::kCrop},
    {'\0', "filter", true, OptionId::kFilter},
    {'\0', "frames", true, OptionId::kFrames},
};

// The name must not be '\0', which would match the first row without a short name. The caller's
// characters come from inside a C string, so none of them is.
const KnownOption* find_short(char name) {
  for (const KnownOption& known : kOptions) {
    if (known.short_name == name) return &known;
  }
  return nullptr;
}

// A long name, or a prefix of exactly one long name ("--temp" for "--temp-dir"), as getopt_long
// takes them. A prefix of a name that all the others it fits begin with takes that name, so that
// "--fr" stays "--frame" beside "--frames". ambiguous is set when the prefix fits more than one.
const KnownOption* find_long(const std::string& name, bool& ambiguous) {
  ambiguous = false;
  const KnownOption* found = nullptr;
  for (const KnownOption& known : kOptions) {
    // A full name wins at once, even when a longer one begins with it: "--frame" is settled here
    // before "frames" is compared.
    if (name == known.long_name) return &known;
    // An empty name, as in "--=x", would fit every row as a prefix; skipping it makes the option
    // unrecognized instead of ambiguous.
    if (name.empty() || std::strncmp(known.long_name, name.c_str(), name.size()) != 0) continue;
    // Two fits can stand together only when one name begins the other. For "--co", compact is
    // found first, and neither it nor colors begins the other, so the prefix is ambiguous.
    if (found == nullptr ||
        std::strncmp(known.long_name, found->long_name, std::strlen(known.long_name)) == 0) {
      found = &known;  // the first fit, or a shorter name the one found begins with
    } else if (std::strncmp(found->long_name, known.long_name, std::strlen(found->long_name)) !=
               0) {
      ambiguous = true;
    }
  }
  return ambiguous ? nullptr : found;
}

// How an option is named in an error line: "--temp-dir" for one given long, "-t" otherwise.
std::string spelled(const KnownOption& known, bool given_long) {
  return given_long || known.short_name == '\0' ? std::string("--") + known.long_name
                                                : std::string("-") + known.short_name;
}

// Starts from a fresh CommandLine, so whatever was stored before the fault is dropped. That is why
// the parsers below may leave a value half set when they refuse a text.
CommandLine failure(const std::string& line) {
  CommandLine result;
  result.action = CommandAction::kError;
  result.error = "talvinor: " + line + " (see 'talvinor --help')\n";
  return result;
}

// Tells apply which error line fits. The caller's number is written only with kRead.
enum class FrameNumber { kRead, kNotANumber, kZero, kTooLarge };

// A frame number: decimal digits only, 1 to 4,294,967,295.
FrameNumber parse_frame(const std::string& text, std::uint32_t& frame) {
  if (text.empty()) return FrameNumber::kNotANumber;
  // 64 bits are enough for the step that passes the limit: 4294967295 * 10 + 9 is 42949672959, and
  // after that the value no longer grows.
  std::uint64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return FrameNumber::kNotANumber;
    // Past the limit the digits are still read, so that "12x" with many digits is no number.
    if (value <= UINT32_MAX) value = value * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  if (value == 0) return FrameNumber::kZero;
  if (value > UINT32_MAX) return FrameNumber::kTooLarge;
  frame = static_cast<std::uint32_t>(value);
  return FrameNumber::kRead;
}

// "all", or "N-M" with 1 <= N <= M: the images whose frames are written, each to a file.
bool parse_frames(const std::string& text, std::uint32_t& first, std::uint32_t& last) {
  if (text == "all") {
    first = 1;
    // No image number is above this, so the range has no end; "all" and "1-4294967295" give the
    // same result.
    last = UINT32_MAX;
    return true;
  }
  // The first dash splits the text: "3-7" gives 3 and 7. "5-" and "-5" leave an empty half and
  // "1-2-3" leaves "2-3", which parse_frame refuses. A single number is no range; "4-4" asks for
  // one frame.
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  return parse_frame(text.substr(0, dash), first) == FrameNumber::kRead &&
         parse_frame(text.substr(dash + 1), last) == FrameNumber::kRead && first <= last;
}

// A count of colours: decimal digits only, 2 to 256.
bool parse_colors(const std::string& text, std::uint16_t& colors) {
  // Three digits keep the value at 999 or less, so the sum below cannot overflow. Leading zeros
  // count towards the three: "016" is 16, but "0016" is refused.
  if (text.empty() || text.size() > 3) return false;
  unsigned value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return false;
    value = value * 10 + static_cast<unsigned>(digit - '0');
  }
  // With 2 as the least count, 0 stays free to mean that no count was given, as the check against
  // --palette reads it.
  if (value < 2 || value > 256) return false;
  colors = static_cast<std::uint16_t>(value);
  return true;
}

// Only these exact lower-case words are taken; for others the method keeps its value.
bool parse_dither(const std::string& text, DitherMethod& method) {
  if (text == "fs") {
    method = DitherMethod::kFloydSteinberg;
  } else if (text == "ordered") {
    method = DitherMethod::kOrdered;
  } else if (text == "none") {
    method = DitherMethod::kNone;
  } else {
    return false;
  }
  return true;
}

// Applies one option. Returns an empty string, or the error line.
std::string apply(const KnownOption& known, bool given_long, const std::string& value,
                  CommandLine& line) {
  RunOptions& options = line.options;
  // A later option overwrites what an earlier one of its kind stored, so the last value given
  // holds. Flags such as quiet and render are only ever set, and no option clears them.
  switch (known.id) {
    case OptionId::kHelp:
      line.action = CommandAction::kHelp;
      break;
    case OptionId::kVersion:
      line.action = CommandAction::kVersion;
      break;
    case OptionId::kQuiet:
      options.quiet = true;
      break;
    case OptionId::kTempDir:
      // An empty folder would mean the current directory, which is not what was asked for.
      if (value.empty()) return "option '" + spelled(known, given_long) + "' needs a folder name";
      options.temp_dir = value;
      break;
    case OptionId::kRender:
      options.render = true;
      break;
    case OptionId::kFrame:
      // The break after kRead leaves only this inner switch, so a good number goes on to turn
      // rendering on, while the other results return an error line.
      switch (parse_frame(value, options.rendering.frame)) {
        case FrameNumber::kRead:
          break;
        case FrameNumber::kTooLarge:
          return "option '" + spelled(known, given_long) + "': frame number '" + value +
                 "' is out of range (1 to 4294967295)";
        case FrameNumber::kNotANumber:
        case FrameNumber::kZero:
          return "option '" + spelled(known, given_long) +
                 "' needs a frame number of 1 or more, not '" + value + "'";
      }
      options.render = true;
      break;
    case OptionId::kCompact:
      options.compact = true;
      break;
    case OptionId::kOutputDir:
      if (value.empty()) return "option '" + spelled(known, given_long) + "' needs a folder name";
      line.output_dir = value;
      break;
    case OptionId::kInfo:
      // Both "--info" and "--info=" arrive here with an empty value and mean text.
      if (value.empty() || value == "text") {
        line.info = InfoFormat::kText;
      } else if (value == "json") {
        line.info = InfoFormat::kJson;
      } else {
        return "option '--info' takes 'text' or 'json', not '" + value + "'";
      }
      break;
    case OptionId::kResize:
      if (!parse_display_size(value, true, options.display.width, options.display.height)) {
        return "option '--resize' needs a size WxH (one side may be _), not '" + value + "'";
      }
      // --resize and --fit share the width and height, so the rule is stored along with them and
      // the later option replaces the earlier one whole: "--resize 100x50 --fit 80x80" ends as
      // 80x80 under kFit.
      options.display.rule = SizeRule::kResize;
      break;
    case OptionId::kFit:
      if (!parse_display_size(value, false, options.display.width, options.display.height)) {
        return "option '--fit' needs a size WxH, not '" + value + "'";
      }
      options.display.rule = SizeRule::kFit;
      break;
    case OptionId::kCrop:
      if (!parse_crop(value, options.display)) {
        return "option '--crop' needs X,Y,WxH, not '" + value + "'";
      }
      break;
    case OptionId::kFilter:
      if (!parse_filter(value, options.display.filter)) {
        return "option '--filter' needs lanczos, box or nearest, not '" + value + "'";
      }
      break;
    case OptionId::kFrames:
      // An accepted range leaves frames_first at 1 or more; the checks at the end of the parse
      // take 0 to mean that --frames was not given.
      if (!parse_frames(value, options.frames_first, options.frames_last)) {
        return "option '--frames' needs all or a range N-M of frame numbers, not '" + value + "'";
      }
      options.render = true;
      break;
    case OptionId::kColors:
      if (!parse_colors(value, options.rendering.colors)) {
        return "option '" + spelled(known, given_long) +
               "' needs a number of colours from 2 to 256, not '" + value + "'";
      }
      break;
    case OptionId::kPalette:
      // An empty palette means none was asked for, so it cannot be accepted as a value. Other
      // texts are stored as they are, and the parse does not notice an unknown palette.
      if (value.empty()) return "option '" + spelled(known, given_long) + "' needs a palette";
      options.rendering.palette = value;
      break;
    case OptionId::kDither:
      if (!parse_dither(value, options.rendering.dither)) {
        return "option '" + spelled(known, given_long) + "' needs fs, ordered or none, not '" +
               value + "'";
      }
      break;
    case OptionId::kBackground:
      if (!parse_color(value, options.rendering.background)) {
        return "option '" + spelled(known, given_long) +
               "' needs a colour as #rrggbb or r,g,b, not '" + value + "'";
      }
      // A flag of its own is needed because black is a colour one may ask for, so no colour value
      // can stand for "not given".
      options.rendering.has_background = true;
      options.render = true;  // only a rendered frame has a background to show
      break;
  }
  return {};
}

}  // namespace

// The 786K in the text is 1024 * 768 = 786,432 bytes, one for each pixel.
const char* usage_text() {
  return "\n TALVINOR is a basic GIF decoder/re-encoder program that takes\n"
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
}

// Written by hand, not built from kOptions: a new or changed row there needs its lines here too.
const char* options_text() {
  return " Several files:      TALVINOR -o DIR OLDGIF...\n"
         " What a file holds:  TALVINOR --info GIF...\n"
         "\n Options, given before the names:\n"
         "     -h, --help           print this text, then stop\n"
         "     -V, --version        print the program's name and version, then stop\n"
         "     -q, --quiet          print no progress, only warnings and failures\n"
         "     -o, --output-dir DIR convert each OLDGIF into DIR under its own name;\n"
         "                          a file that fails is reported and the rest go on\n"
         "     -t, --temp-dir DIR   make the temporary file in DIR, not in the\n"
         "                          current directory\n"
         "     -r, --render         write the frame a viewer shows: the background,\n"
         "                          transparency, disposal and local colour tables\n"
         "                          applied (without it every image is painted as it\n"
         "                          is, its pixel values read against the global table)\n"
         "         --frame N        with --render, the frame after image N\n"
         "                          (1 = the first; implies --render)\n"
         "     -c, --compact        the smallest file of the same picture: the whole\n"
         "                          4,096-code table, the colours in use renumbered\n"
         "                          into the shortest colour table\n"
         "         --info[=json]    print what each GIF holds (screen, images, their\n"
         "                          offsets, tables, disposal, transparency, delays,\n"
         "                          extensions, warnings) as text or JSON; write nothing\n"
         "         --colors N       at most N colours (2 to 256) in the output\n"
         "         --palette SPEC   map the picture onto a fixed palette: bw, gray4,\n"
         "                          gray16, web, or a GIF file's colour table\n"
         "         --dither METHOD  where colours are reduced: fs (the default),\n"
         "                          ordered or none\n"
         "         --background COLOR\n"
         "                          the colour under transparent areas, #rrggbb\n"
         "                          or r,g,b (implies --render)\n"
         "         --crop X,Y,WxH   keep the part of the screen from X,Y, W by H\n"
         "         --resize WxH     bring the picture to W by H (a side _ keeps\n"
         "                          the aspect)\n"
         "         --fit WxH        the largest size within W by H, aspect kept,\n"
         "                          never enlarged\n"
         "         --filter METHOD  lanczos (the default), box or nearest\n"
         "         --frames all     with --render, every frame to a file of its own,\n"
         "                          NEWGIF's name numbered (or --frames N-M)\n"
         "     --                   end the options: a name after it may begin with -\n"
         "\n A name - is standard input as OLDGIF, standard output as NEWGIF;\n"
         "     with NEWGIF - every message goes to standard error.\n\n";
}

// TALVINOR_VERSION has to expand to a quoted string; a bare number would not compile here.
std::string version_line() { return std::string("talvinor ") + TALVINOR_VERSION + "\n"; }

// "pic" becomes "pic.GIF". A dot anywhere in the text, the folder part included, leaves the name
// as it is. The disk is not looked at.
std::string complete_name(const char* name) {
  std::string completed(name);
  if (completed.find('.') == std::string::npos) completed += ".GIF";
  return completed;
}

// When both "pic.GIF" and "pic" exist, "pic.GIF" is read. When neither does, the completed name is
// returned, so a later message about the failed open names "pic.GIF". A name that already has a
// dot skips the lookups.
std::string complete_input_name(const char* name) {
  if (std::strcmp(name, kStreamName) == 0) return name;
  std::string completed = complete_name(name);
  // A file without a dot is read as it is named when the designed ".GIF" finds nothing.
  if (completed != name && !platform::file_exists(completed.c_str()) &&
      platform::file_exists(name)) {
    completed = name;
  }
  return completed;
}

// Unlike an input, an output is completed without a look at the disk: "new" becomes "new.GIF" even
// where a file "new" exists.
std::string complete_output_name(const char* name) {
  if (std::strcmp(name, kStreamName) == 0) return name;
  return complete_name(name);
}

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine line;
  line.action = CommandAction::kConvert;
  // The next argument not yet read, past the program's own name. When the loop ends it stands at
  // the first name, or at argc when there is none.
  int at = 1;
  while (at < argc) {
    const std::string argument = argv[at];
    // "-" is a name, and so is anything that does not begin with '-' (the empty name included).
    if (argument.size() < 2 || argument[0] != '-') break;
    // Moved on before the test for "--", so that "--" itself is used up, while the break above
    // leaves a name unread for the code after the loop.
    ++at;
    if (argument == "--") break;
    if (argument[1] == '-') {
      // Only the first '=' splits, so a value may hold more of them: "--palette=a=b" gives the
      // value "a=b". "--temp-dir=" gives an empty value, which is left for apply to refuse.
      const std::size_t equals = argument.find('=');
      const std::string name =
          argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      bool ambiguous = false;
      const KnownOption* known = find_long(name, ambiguous);
      // Asked before the null test, since find_long returns null for an ambiguous prefix as well
      // as for an unknown name.
      if (ambiguous) return failure("option '" + argument + "' is ambiguous");
      if (known == nullptr) return failure("unrecognized option '" + argument + "'");
      std::string value;
      if (equals != std::string::npos) {
        if (!known->takes_value && !known->value_after_equals) {
          return failure(std::string("option '--") + known->long_name +
                         "' doesn't allow an argument");
        }
        value = argument.substr(equals + 1);
      } else if (known->takes_value) {
        if (at == argc) {
          return failure(std::string("option '--") + known->long_name + "' requires an argument");
        }
        // The next argument is the value whatever it looks like: "--temp-dir --quiet" names a
        // folder "--quiet" and does not set quiet.
        value = argv[at++];
      }
      const std::string error = apply(*known, true, value, line);
      if (!error.empty()) return failure(error);
    } else {
      // A cluster of short options; one that takes a value takes the rest of the argument, or
      // the next argument when it ends the cluster.
      for (std::size_t i = 1; i < argument.size(); ++i) {
        const KnownOption* known = find_short(argument[i]);
        if (known == nullptr) {
          return failure(std::string("invalid option -- '") + argument[i] + "'");
        }
        std::string value;
        if (known->takes_value) {
          if (i + 1 < argument.size()) {
            value = argument.substr(i + 1);
          } else if (at < argc) {
            value = argv[at++];
          } else {
            return failure(std::string("option requires an argument -- '") + argument[i] + "'");
          }
          // Ends the cluster, since its remaining characters were the value and must not be read
          // as options.
          i = argument.size();
        }
        const std::string error = apply(*known, false, value, line);
        if (!error.empty()) return failure(error);
      }
    }
    // Tested after a whole argument, so "-hx" still fails on x, but in "--help --bogus" the second
    // argument is never read. The checks below are passed over too.
    if (line.action != CommandAction::kConvert) return line;  // --help and --version stop here
  }

  // An empty palette and a count of 0 stand for options not given; apply lets neither through as a
  // value.
  if (!line.options.rendering.palette.empty() && line.options.rendering.colors != 0) {
    return failure("options '--palette' and '--colors' cannot be given together");
  }

  if (line.options.frames_first != 0 && line.options.rendering.frame != 0) {
    return failure("options '--frame' and '--frames' cannot be used together");
  }
  const int names = argc - at;
  // --info and -o take any number of names from one up and leave input_name and output_name unset;
  // the rest of the function handles the single pair.
  if (line.info != InfoFormat::kNone || !line.output_dir.empty()) {
    // Several inputs, each completed where it is read: an empty name is no file.
    const char* option = line.info != InfoFormat::kNone ? "--info" : "-o";
    if (line.info != InfoFormat::kNone && !line.output_dir.empty()) {
      return failure("options '--info' and '-o' do not go together: --info writes no file");
    }
    if (names == 0) return failure(std::string("option '") + option + "' needs one or more names");
    for (int i = at; i < argc; ++i) {
      // One empty name refuses the whole list, before any of its files is touched.
      if (argv[i][0] == '\0') return failure("an empty name is not a file name");
      line.inputs.emplace_back(argv[i]);
    }
    line.action = line.info != InfoFormat::kNone ? CommandAction::kInfo : CommandAction::kBatch;
    return line;
  }
  // Without -o a third name would be ignored, and a shell's wildcard would then overwrite the
  // second file with the first one's conversion.
  if (names > 2) return failure("more than two names given; use -o DIR to convert several files");
  // A missing name becomes an empty one, so that both cases take the same way out: the usage text,
  // not an error line.
  const char* first = at < argc ? argv[at] : "";
  const char* second = at + 1 < argc ? argv[at + 1] : "";
  if (first[0] == '\0' || second[0] == '\0') {
    line.action = CommandAction::kUsage;
    return line;
  }
  if (line.options.frames_first != 0 && std::strcmp(second, kStreamName) == 0) {
    return failure("option '--frames' writes files named after NEWGIF, which cannot be -");
  }
  // Left to the end because completing an input can look at the disk, which is of use only once
  // the whole line has been accepted.
  line.options.input_name = complete_input_name(first);
  line.options.output_name = complete_output_name(second);
  return line;
}

}  // namespace talvinor
