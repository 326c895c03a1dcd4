#include "driver/run.h"

#include <cstdio>
#include <memory>

#include "canvas/canvas.h"
#include "common/console.h"
#include "common/palette.h"
#include "driver/block_walk.h"
#include "driver/encode_follower.h"
#include "driver/options.h"
#include "encode/compact_writer.h"
#include "encode/image_writer.h"
#include "gif/block_reader.h"
#include "gif/gif_file.h"
#include "gif/screen_writer.h"
#include "gif/skip_plan.h"
#include "platform/platform.h"
#include "render/render_state.h"

namespace talvinor {
namespace {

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

  int create(std::uint16_t width, std::uint16_t height, const std::string& folder,
             std::uint8_t fill) {
    open_ = canvas_create(width, height, folder, fill) == 0;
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

// After render mode's walk: its warnings, and the screen descriptor with the output table unless
// the compact writer writes it. Returns whether the descriptor was written.
bool finish_render(GifWriter* writer, const RenderState& render, const GifReader* input,
                   const std::string& input_name, bool compact) {
  render.say_warnings(input_name);
  if (compact) return true;
  return gif_write_screen(writer, input->screen_width, input->screen_height,
                          static_cast<std::int16_t>(render.table().count()), render.table().rgb(),
                          input->color_resolution) == 0;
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
  // Render mode writes its screen descriptor after the walk, when the output table is known, and
  // compact mode once the canvas shows how much of the table its pixels use. Local tables pass
  // through the palette on the walk, so the global one is kept aside for it.
  std::unique_ptr<RenderState> render;
  const Palette global = palette;
  bool written = true;
  if (options.render || options.frame != 0) {
    render = std::make_unique<RenderState>(input.get(), global, options.frame);
  } else if (!options.compact) {
    written = gif_write_screen(writer.get(), input->screen_width, input->screen_height,
                               static_cast<std::int16_t>(input->global_count), palette.rgb.data(),
                               input->color_resolution) == 0;
  }
  CanvasFile canvas_file;
  // Declared after the canvas file, so that an encoder still running is stopped before the file
  // goes.
  EncodeFollower follower;
  Following following{nullptr, nullptr, {}};
  const std::uint16_t width = input->screen_width;
  const std::uint16_t height = input->screen_height;
  if (written) {
    if (canvas_file.create(width, height, options.temp_dir,
                           render ? render->background() : std::uint8_t{0}) != 0) {
      report(options.temp_dir.empty() ? "." : options.temp_dir, canvas_failure());
      return 1;
    }
    SkipPlan plan;  // images that later ones paint over are not decoded
    if (render) {
      plan.make_rendered(input.get(), options.frame, global.rgb.data());
    } else {
      plan.make(input.get());
    }
    // Render mode's screen descriptor waits for the walk's end, and so does its encoding.
    if (!render && EncodeFollower::worth_following(width, height)) {
      following.follower = &follower;
      following.writer = writer.get();
      GifWriter* const target = writer.get();
      const std::uint16_t count = input->global_count;
      const std::uint8_t* const rgb = global.rgb.data();
      const std::uint8_t resolution = input->color_resolution;
      if (options.compact) {
        following.encode = [=](RowSource& rows) {
          return gif_write_compact(target, width, height, count, rgb, resolution, rows);
        };
      } else {
        following.encode = [=](RowSource& rows) {
          return gif_write_image(target, width, height, 0, 0, rows);
        };
      }
    }
    const WalkEnd end = BlockWalk(input.get(), plan, render.get(),
                                  following.follower != nullptr ? &following : nullptr)
                            .walk();
    if (end == WalkEnd::kCanvasFailed) {
      report(options.temp_dir.empty() ? "." : options.temp_dir, canvas_failure());
      return 1;
    }
    if (end == WalkEnd::kInputEnded) {
      console_say(" Warning - %s ends before its trailer\n", input_name.c_str());
    }
    if (render) {
      written = finish_render(writer.get(), *render, input.get(), input_name, options.compact);
    }
  }
  if (written) {
    canvas_set_area(0, 0, width, height, true);
    console_progress(" generating output image of size %ux%u\n", unsigned{width}, unsigned{height});
    int encoded = 0;
    if (follower.running()) {
      encoded = follower.finish();
    } else if (following.broken) {
      encoded = -1;
    } else if (options.compact) {
      const std::uint16_t count = render ? render->table().count() : input->global_count;
      const std::uint8_t* rgb = render ? render->table().rgb() : global.rgb.data();
      encoded = gif_write_compact(writer.get(), width, height, count, rgb, input->color_resolution);
    } else {
      encoded = gif_write_image(writer.get(), width, height, 0, 0);
    }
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
