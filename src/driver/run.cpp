#include "driver/run.h"

#include <cstdio>
#include <memory>

#include "canvas/canvas.h"
#include "common/console.h"
#include "common/palette.h"
#include "decode/lzw_decoder.h"
#include "driver/options.h"
#include "driver/skip_plan.h"
#include "encode/compact_writer.h"
#include "encode/image_writer.h"
#include "gif/block_reader.h"
#include "gif/gif_file.h"
#include "gif/screen_writer.h"
#include "platform/platform.h"

namespace talvinor {
namespace {

constexpr int kTrailer = 0x3B;              // ';'
constexpr int kExtensionIntroducer = 0x21;  // '!'
constexpr int kImageSeparator = 0x2C;       // ','

void print_usage() { console_say("%s", usage_text()); }

void print_cannot_open(const std::string& name) {
  console_say(" Oops - I cannot open %s as a GIF file\n", name.c_str());
}

// The line on standard error that says, in the system's words, why a run failed, after the
// designed message on the console.
void report(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "talvinor: %s: %s\n", file.c_str(), reason.c_str());
}

struct CloseReader {
  void operator()(GifReader* file) const { static_cast<void>(gif_close(file)); }
};
struct DiscardWriter {
  void operator()(GifWriter* file) const { gif_discard(file); }
};
struct DiscardOutput {
  void operator()(platform::PendingOutput* output) const { platform::output_discard(output); }
};
using Reader = std::unique_ptr<GifReader, CloseReader>;
using Writer = std::unique_ptr<GifWriter, DiscardWriter>;
// Declared before its Writer, so that the stream is closed before what was written is removed.
using Output = std::unique_ptr<platform::PendingOutput, DiscardOutput>;

// The canvas file for as long as the run holds it.
class CanvasFile {
 public:
  CanvasFile() = default;
  ~CanvasFile() { close(); }
  CanvasFile(const CanvasFile&) = delete;
  CanvasFile& operator=(const CanvasFile&) = delete;

  int create(std::uint16_t width, std::uint16_t height, const std::string& folder) {
    open_ = canvas_create(width, height, folder) == 0;
    return open_ ? 0 : -1;
  }
  void close() {
    if (open_) canvas_delete();
    open_ = false;
  }

 private:
  bool open_ = false;
};

// The output would truncate the input if it named the same file. Standard output counts only when
// it is a regular file: a terminal or a socket that is also the input (as ssh may give a command
// for both) loses nothing.
bool names_input(const std::string& output_name, const GifReader* input) {
  platform::FileIdentity named;
  platform::FileIdentity opened;
  const bool output_known =
      output_name == kStreamName
          ? platform::is_regular_file(stdout) && platform::identity_of_stream(stdout, named)
          : platform::identity_of_name(output_name.c_str(), named);
  return output_known && platform::identity_of_stream(input->stream, opened) &&
         platform::same_file(named, opened);
}

enum class WalkEnd { kTrailerRead, kInputEnded };

// Paints one image onto the canvas. Returns false when the input ended inside it.
bool process_image(GifReader* input, Palette& palette, SkipPlan& plan) {
  if (gif_read_image_desc(input) != 0) return false;
  if (input->has_local_table != 0 &&
      gif_read_color_table(input, input->local_count, palette.rgb.data()) != 0) {
    return false;
  }
  canvas_set_area(input->image_left, input->image_top, input->image_width, input->image_height,
                  input->interlaced == 0);
  console_progress(" processing input image at offset %u,%u\n", unsigned{input->image_left},
                   unsigned{input->image_top});
  const DecodeOutcome outcome = plan.paint_next(input);  // a short image keeps what was painted
  canvas_flush();
  return outcome != DecodeOutcome::kInputEnded;
}

WalkEnd walk_blocks(GifReader* input, Palette& palette, SkipPlan& plan) {
  for (;;) {
    const int introducer = platform::read_byte(input->stream);
    switch (introducer) {
      case EOF:
        return WalkEnd::kInputEnded;
      case kTrailer:
        return WalkEnd::kTrailerRead;
      case kExtensionIntroducer:
        static_cast<void>(gif_skip_extension(input));  // extensions carry nothing we keep
        break;
      case kImageSeparator:
        if (!process_image(input, palette, plan)) return WalkEnd::kInputEnded;
        break;
      default:
        break;  // stray bytes between blocks are passed over
    }
  }
}

}  // namespace

std::string complete_name(const char* name) {
  std::string completed(name);
  if (completed.find('.') == std::string::npos) completed += ".GIF";
  return completed;
}

int convert(const RunOptions& options) {
  const std::string& input_name = options.input_name;
  const std::string& output_name = options.output_name;

  const bool to_stdout = output_name == kStreamName;
  // The GIF itself takes standard output, so the messages move out of its way.
  console_set(to_stdout ? stderr : nullptr, options.quiet);

  Reader input(input_name == kStreamName ? gif_open_reader(platform::binary_stdin())
                                         : gif_open(input_name.c_str()));
  if (!input) {
    const std::string reason = platform::last_error_text();
    print_cannot_open(input_name);
    report(input_name, reason);
    return 1;
  }
  if (names_input(output_name, input.get())) {
    console_say(" Oops - %s is the input file\n", output_name.c_str());
    report(output_name, "is the input file");
    return 1;
  }
  Output output(to_stdout ? platform::output_to_stdout()
                          : platform::output_open(output_name.c_str()));
  Writer writer(output ? gif_open_writer(platform::output_stream(output.get())) : nullptr);
  if (!writer) {
    const std::string reason = platform::last_error_text();
    print_cannot_open(output_name);
    report(output_name, reason);
    return 1;
  }
  if (gif_read_screen(input.get()) != 0) {
    // A directory opens as a stream, and says what it is when read.
    const std::string reason = std::ferror(input->stream) != 0 ? platform::last_error_text()
                               : std::feof(input->stream) != 0 ? "ends before its screen descriptor"
                                                               : "not a GIF file";
    print_cannot_open(input_name);
    report(input_name, reason);
    return 1;
  }

  Palette palette;
  if (input->has_global_table != 0) {
    static_cast<void>(gif_read_color_table(input.get(), input->global_count, palette.rgb.data()));
  }
  bool written = gif_write_screen(writer.get(), input->screen_width, input->screen_height,
                                  static_cast<std::int16_t>(input->global_count),
                                  palette.rgb.data(), input->color_resolution) == 0;
  CanvasFile canvas_file;
  if (written) {
    if (canvas_file.create(writer->screen_width, writer->screen_height, options.temp_dir) != 0) {
      report(options.temp_dir.empty() ? "." : options.temp_dir, canvas_failure());
      return 1;
    }
    SkipPlan plan;  // images that later ones paint over are not decoded
    if (!options.render) plan.make(input.get());
    const WalkEnd walk_end = walk_blocks(input.get(), palette, plan);
    plan.finish(input.get());
    if (walk_end == WalkEnd::kInputEnded) {
      console_say(" Warning - %s ends before its trailer\n", input_name.c_str());
    }
    canvas_set_area(0, 0, writer->screen_width, writer->screen_height, true);
    console_progress(" generating output image of size %ux%u\n", unsigned{writer->screen_width},
                     unsigned{writer->screen_height});
    const int encoded =
        options.compact
            ? gif_write_image_compact(writer.get(), writer->screen_width, writer->screen_height)
            : gif_write_image(writer.get(), writer->screen_width, writer->screen_height, 0, 0);
    written = encoded == 0;
    canvas_flush();
  }
  input.reset();  // nothing of the input is written
  std::string reason;
  written = gif_close(writer.release()) == 0 && written;
  if (!written) reason = platform::last_error_text();
  canvas_file.close();
  if (written && platform::output_commit(output.release()) != 0) {
    written = false;
    reason = platform::last_error_text();
  }

  console_progress("%39s\r", "");
  if (!written) {
    console_say(" Oops - I cannot write %s\n", output_name.c_str());
    report(output_name, reason);
    return 1;
  }
  console_progress(" done. \n");
  return 0;
}

int run(int argc, const char* const* argv) {
  console_set(nullptr, false);
  const CommandLine line = parse_command_line(argc, argv);
  switch (line.action) {
    case CommandAction::kUsage:
      print_usage();
      return 1;
    case CommandAction::kHelp:
      std::fputs(usage_text(), stdout);
      std::fputs(options_text(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandAction::kVersion:
      std::fputs(version_line().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandAction::kError:
      std::fputs(line.error.c_str(), stderr);
      return 1;
    case CommandAction::kConvert:
      break;
  }
  return convert(line.options);
}

}  // namespace talvinor
