#include "driver/run.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "canvas/canvas.h"
#include "common/console.h"
#include "common/palette.h"
#include "driver/batch.h"
#include "driver/block_walk.h"
#include "driver/encode_follower.h"
#include "driver/frame_files.h"
#include "driver/info.h"
#include "driver/options.h"
#include "driver/read_failure.h"
#include "encode/compact_writer.h"
#include "encode/image_writer.h"
#include "encode/row_source.h"
#include "gif/block_reader.h"
#include "gif/gif_file.h"
#include "gif/screen_writer.h"
#include "gif/skip_plan.h"
#include "platform/platform.h"
#include "render/color.h"
#include "render/display_rows.h"
#include "render/display_size.h"
#include "render/fixed_palette.h"
#include "render/frame_colors.h"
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
  // The designed message first, also where both streams go to one log.
  std::fflush(console_stream());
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

// The open files of a run. The output is declared before its writer, so that the stream is
// closed before what was written is removed.
struct Files {
  Reader input;
  Output output;
  Writer writer;
};

// The input and the output opened, or nothing once the console and standard error say why.
std::optional<Files> open_files(const RunOptions& options) {
  const std::string& input_name = options.input_name;
  const std::string& output_name = options.output_name;
  Files files;
  files.input.reset(input_name == kStreamName ? gif_open_reader(platform::binary_stdin())
                                              : gif_open(input_name.c_str()));
  if (!files.input) {
    const std::string reason = platform::last_error_text();
    print_cannot_open(input_name);
    report(input_name, reason);
    return std::nullopt;
  }
  // Every frame opens a file of its own; the output's own name is not written.
  if (options.frames_first != 0) return files;
  if (names_input(output_name, files.input.get())) {
    console_say(" Oops - %s is the input file\n", output_name.c_str());
    report(output_name, "is the input file");
    return std::nullopt;
  }
  files.output.reset(output_name == kStreamName ? platform::output_to_stdout()
                                                : platform::output_open(output_name.c_str()));
  if (files.output)
    files.writer.reset(gif_open_writer(platform::output_stream(files.output.get())));
  if (!files.writer) {
    const std::string reason = platform::last_error_text();
    print_cannot_open(output_name);
    report(output_name, reason);
    return std::nullopt;
  }
  return files;
}

// The screen descriptor and the global table, or nothing once the console and standard error say
// why the input is not a GIF. A table cut short keeps its whole entries; the walk then meets the
// input's end.
std::optional<Palette> read_screen(GifReader* input, const std::string& input_name) {
  ScreenFault fault = ScreenFault::kNone;
  if (gif_read_screen(input, &fault) != 0) {
    const std::string reason = screen_failure_reason(input, fault);
    print_cannot_open(input_name);
    report(input_name, reason);
    return std::nullopt;
  }
  Palette global;
  if (input->has_global_table != 0) {
    static_cast<void>(gif_read_color_table(input, input->global_count, global.rgb.data()));
  }
  return global;
}

// The output's size: the screen's, or the display's.
struct OutputSize {
  std::uint16_t width;
  std::uint16_t height;
};

int write_screen(GifWriter* writer, const GifReader* input, OutputSize size, std::uint16_t count,
                 const std::uint8_t* rgb) {
  return gif_write_screen(writer, size.width, size.height, static_cast<std::int16_t>(count), rgb,
                          input->color_resolution);
}

// What writes the output's image from the canvas's rows, for the encoder that follows the walk and
// for the encoding after it alike. Compact mode reads render mode's output table when it starts,
// once the walk has made it.
EncodeFollower::Encode choose_encoder(GifWriter* writer, const GifReader* input, OutputSize size,
                                      const Palette& global, const RenderState* render,
                                      bool compact) {
  const std::uint16_t width = size.width;
  const std::uint16_t height = size.height;
  if (!compact) {
    return [=](RowSource& rows) { return gif_write_image(writer, width, height, 0, 0, rows); };
  }
  const std::uint16_t global_count = input->global_count;
  const std::uint8_t resolution = input->color_resolution;
  return [=, &global](RowSource& rows) {
    const std::uint16_t count = render != nullptr ? render->table().count() : global_count;
    const std::uint8_t* rgb = render != nullptr ? render->table().rgb() : global.rgb.data();
    return gif_write_compact(writer, width, height, count, rgb, resolution, rows);
  };
}

// The skip plan: the images that later ones paint over, which are not decoded. When every frame
// is shown, no image is passed over.
void make_plan(SkipPlan& plan, GifReader* input, const RenderState* render, const Palette& global,
               bool frames) {
  if (frames) return;
  if (render != nullptr) {
    plan.make_rendered(input, render->frame(), global.rgb.data());
  } else {
    plan.make(input);
  }
}

// The output's image, from the encoder that followed the walk or from the canvas now. Whether it
// was written.
// With a display, the rows come cropped and resized with nearest (the other filters' outputs have
// their colours chosen); table (count entries) gives the colours of the canvas's indices.
bool encode_canvas(const GifReader* input, EncodeFollower& follower, const Following& following,
                   const DisplayRequest& display, const DisplayGeometry& geometry,
                   const std::uint8_t* table, std::uint16_t count) {
  canvas_set_area(0, 0, input->screen_width, input->screen_height, true);
  console_progress(" generating output image of size %ux%u\n", unsigned{geometry.width},
                   unsigned{geometry.height});
  int result = -1;
  if (follower.running()) {
    result = follower.finish();
  } else if (following.broken) {
  } else if (display.changes_picture()) {
    // Nearest, or a crop without a change of size: the canvas's own pixels, whatever the filter.
    DisplayRows rows;
    if (rows.start(geometry, ResampleFilter::kNearest, table, count)) {
      result = following.encode(rows);
    }
  } else {
    CanvasRows rows(input->screen_height);
    result = following.encode(rows);
  }
  canvas_flush();
  return result == 0;
}

// The output's image when its colours are chosen once the canvas is painted (render mode, or
// --colors and --palette): the table, its warning, the screen descriptor unless the compact
// writer writes it, and the image through the chosen rows. table holds the colour of each
// canvas index; the first global_count of them are the input's global table. Whether it was
// written.
// temp_failed is set when a temporary file failed (a wide output's strips; its message said so).
bool encode_chosen(GifWriter* writer, const GifReader* input, const std::uint8_t* table,
                   std::uint16_t count, std::uint16_t global_count, const ColorChoice& choice,
                   bool compact, const std::string& output_name, const DisplayRequest& display,
                   const DisplayGeometry& geometry, bool& temp_failed) {
  const std::uint16_t width = geometry.width;
  const std::uint16_t height = geometry.height;
  FrameColors frame;
  // Lanczos and box make new colours: those are chosen from the resized picture's own colours,
  // which the resampler gives straight from the canvas, twice (once for the histogram, once for
  // the rows written).
  DisplayRows mixed;
  const bool mixes = geometry.resized() && display.filter != ResampleFilter::kNearest;
  canvas_set_area(0, 0, input->screen_width, input->screen_height, true);
  const bool mixed_ready = !mixes || mixed.start(geometry, display.filter, table, count);
  canvas_flush();
  if (!mixed_ready ||
      !(mixes ? frame.choose_resampled(mixed, width, height, table, global_count, choice)
              : frame.choose(table, count, global_count, choice))) {
    // The work space is some 1.5 MB at most; without it nothing can be written.
    report(output_name, "not enough memory for the output's colours");
    return false;
  }
  if (mixed.spool_failed()) {
    temp_failed = true;
    return false;
  }
  if (!frame.warning().empty()) console_say("%s", frame.warning().c_str());
  if (!compact && write_screen(writer, input, {width, height}, frame.count(), frame.rgb()) != 0) {
    return false;
  }
  canvas_set_area(0, 0, input->screen_width, input->screen_height, true);
  console_progress(" generating output image of size %ux%u\n", unsigned{width}, unsigned{height});
  // A display's rows are cropped and resampled from the chosen colours' rows.
  DisplayRows resampled;
  RowSource* rows = &frame;
  if (display.changes_picture() && !mixes) {
    if (!resampled.start(geometry, geometry.resized() ? display.filter : ResampleFilter::kNearest,
                         frame.rgb(), frame.count(), &frame)) {
      return false;
    }
    rows = &resampled;
  }
  const int result = compact ? gif_write_compact(writer, width, height, frame.count(), frame.rgb(),
                                                 input->color_resolution, *rows)
                             : gif_write_image(writer, width, height, 0, 0, *rows);
  frame.finish();
  canvas_flush();
  temp_failed = mixed.spool_failed();
  return result == 0;
}

int canvas_failed(const std::string& temp_dir) {
  report(temp_dir.empty() ? "." : temp_dir, canvas_failure());
  return 1;
}

// After a walk that wrote every frame to a file of its own: the warnings, and how many frames were
// written. The exit status.
int finish_frames(const FrameFiles& frames, RenderState& render, WalkEnd end,
                  const RunOptions& options, CanvasFile& canvas_file) {
  canvas_file.close();
  if (end == WalkEnd::kCanvasFailed) {
    report(options.temp_dir.empty() ? "." : options.temp_dir, canvas_failure());
  }
  if (end == WalkEnd::kCanvasFailed || end == WalkEnd::kFrameFailed) {
    std::fprintf(stderr, "talvinor: %u frames written before the failure\n",
                 static_cast<unsigned>(frames.written()));
    return 1;
  }
  if (end == WalkEnd::kInputEnded) {
    console_say(" Warning - %s ends before its trailer\n", options.input_name.c_str());
  }
  if (frames.last() != UINT32_MAX && render.images() < frames.last()) {
    console_say(" Warning - %s holds %u images: frames %u to %u are not there\n",
                options.input_name.c_str(), static_cast<unsigned>(render.images()),
                static_cast<unsigned>(std::max(frames.first(), render.images() + 1)),
                static_cast<unsigned>(frames.last()));
  }
  console_progress(" %u frames written\n", static_cast<unsigned>(frames.written()));
  console_progress(" done. \n");
  return 0;
}

// The output closed and given its name, once the canvas file is gone; or the old file left as it
// was, once the console and standard error say why.
int commit(Files& files, CanvasFile& canvas_file, bool encoded, const std::string& output_name) {
  std::string reason;
  const bool closed = gif_close(files.writer.release()) == 0 && encoded;
  if (!closed) reason = platform::last_error_text();
  canvas_file.close();
  const bool committed = closed && platform::output_commit(files.output.release()) == 0;
  if (closed && !committed) reason = platform::last_error_text();

  console_progress("%39s\r", "");
  if (!committed) {
    console_say(" Oops - I cannot write %s\n", output_name.c_str());
    report(output_name, reason);
    return 1;
  }
  console_progress(" done. \n");
  return 0;
}

}  // namespace

int convert(const RunOptions& options, const FixedPalette* palette) {
  // The GIF itself takes standard output, so the messages move out of its way.
  console_set(options.output_name == kStreamName ? stderr : nullptr, options.quiet);
  // A palette file is read before any other file is opened, so that one that fails touches none.
  FixedPalette fixed;
  const RenderOptions& rendering = options.rendering;
  if (!rendering.palette.empty() && palette == nullptr) {
    const std::string reason = load_palette(rendering.palette, fixed);
    if (!reason.empty()) {
      report(rendering.palette, reason);
      return 1;
    }
    palette = &fixed;
  }
  ColorChoice choice;
  choice.colors = rendering.colors;
  choice.palette = rendering.palette.empty() ? nullptr : palette;
  choice.palette_name = rendering.palette;
  choice.dither = rendering.dither;
  std::optional<Files> files = open_files(options);
  if (!files) return 1;
  GifReader* const input = files->input.get();
  GifWriter* const writer = files->writer.get();
  const std::optional<Palette> global = read_screen(input, options.input_name);
  if (!global) return 1;
  // The part of the screen kept and the size it is brought to; the whole screen as it is without
  // the display's options.
  DisplayGeometry geometry;
  std::string geometry_error;
  if (!display_geometry(options.display, input->screen_width, input->screen_height, geometry,
                        geometry_error)) {
    std::fprintf(stderr, "talvinor: %s (see 'talvinor --help')\n", geometry_error.c_str());
    return 1;
  }
  const OutputSize size{geometry.width, geometry.height};
  const bool frames = options.frames_first != 0;

  std::unique_ptr<RenderState> render;
  if (options.render || options.rendering.frame != 0) {
    RenderOptions walked = options.rendering;
    // Writing every frame stops after the last one asked for.
    if (frames) walked.frame = options.frames_last != UINT32_MAX ? options.frames_last : 0;
    render = std::make_unique<RenderState>(input, *global, walked);
  }
  // The output's colours are chosen once the canvas is painted: in render mode always, in the
  // designed conversion when the command line asks for them, and when Lanczos or box resize the
  // picture, since their mixes are colours of no table.
  const bool mixes = geometry.resized() && options.display.filter != ResampleFilter::kNearest;
  const bool choose_colors = render || choice.colors != 0 || choice.palette != nullptr || mixes;
  const EncodeFollower::Encode encode =
      choose_encoder(writer, input, size, *global, render.get(), options.compact);
  // The designed conversion writes its screen descriptor now; render mode once the walk has made
  // its output table, and compact mode's writer once the canvas shows how much of the table its
  // pixels use. So only a failed write makes it false.
  const bool head_written =
      choose_colors || options.compact ||
      write_screen(writer, input, size, input->global_count, global->rgb.data()) == 0;
  CanvasFile canvas_file;
  SkipPlan plan;
  // Declared after the canvas file, so that an encoder still running is stopped before the file
  // goes.
  EncodeFollower follower;
  Following following{&follower, writer, encode};
  bool encoded = false;
  if (head_written) {
    const std::uint16_t width = input->screen_width;
    const std::uint16_t height = input->screen_height;
    const std::uint8_t fill = render ? render->background() : std::uint8_t{0};
    // The first pass reads the input before the canvas file is made; it prints nothing. Chosen
    // colours wait for the walk's end, with the screen descriptor; so do the display's rows, read
    // once the canvas is whole.
    make_plan(plan, input, render.get(), *global, frames);
    const bool follow = !choose_colors && !options.display.changes_picture() &&
                        EncodeFollower::worth_following(width, height);
    // The walk hands the encoder only a last image over half of the screen (see start); a thread
    // prepared for a smaller one was measured to cost the sparse screen some 3 %.
    if (follow && plan.reaches_last_painted() &&
        2 * plan.last_image_pixels() >= std::uint64_t{width} * height) {
      follower.prepare();
    }
    if (canvas_file.create(width, height, options.temp_dir, fill) != 0 ||
        (render && render->start_canvas() != 0)) {
      return canvas_failed(options.temp_dir);
    }
    follower.wait_until_prepared();
    std::unique_ptr<FrameFiles> frame_files;
    if (frames) {
      FrameFormat format;
      format.screen_width = width;
      format.screen_height = height;
      format.display = options.display;
      format.geometry = geometry;
      format.compact = options.compact;
      format.color_resolution = input->color_resolution;
      format.choice = choice;
      format.global_count = input->has_global_table != 0 ? input->global_count : 0;
      frame_files = std::make_unique<FrameFiles>(
          options.output_name, options.frames_first, options.frames_last,
          frame_digits(input, options.frames_first, options.frames_last), input, format);
    }
    const WalkEnd end =
        BlockWalk(input, plan, render.get(), follow ? &following : nullptr, frame_files.get())
            .walk();
    if (frame_files) return finish_frames(*frame_files, *render, end, options, canvas_file);
    if (end == WalkEnd::kCanvasFailed) return canvas_failed(options.temp_dir);
    if (end == WalkEnd::kInputEnded) {
      console_say(" Warning - %s ends before its trailer\n", options.input_name.c_str());
    }
    if (render) render->say_warnings(options.input_name);
    bool temp_failed = false;
    if (render) {
      encoded = encode_chosen(writer, input, render->table().rgb(), render->table().count(),
                              input->has_global_table != 0 ? input->global_count : 0, choice,
                              options.compact, options.output_name, options.display, geometry,
                              temp_failed);
    } else if (choose_colors) {
      // The designed conversion's pixels are seen as its encoder writes them, masked into the
      // global table's size.
      Palette seen;
      for (std::uint32_t i = 0; i < 256; ++i) {
        put_rgb(seen.rgb.data(), i, rgb_at(global->rgb.data(), i & (input->global_count - 1u)));
      }
      encoded = encode_chosen(writer, input, seen.rgb.data(), input->global_count,
                              input->global_count, choice, options.compact, options.output_name,
                              options.display, geometry, temp_failed);
    } else {
      encoded = encode_canvas(input, follower, following, options.display, geometry,
                              global->rgb.data(), input->global_count);
    }
    if (temp_failed) return canvas_failed(options.temp_dir);
  }
  files->input.reset();  // nothing of the input is written
  return commit(*files, canvas_file, encoded, options.output_name);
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
    case CommandAction::kBatch:
      return convert_batch(line.options, line.output_dir, line.inputs);
    case CommandAction::kInfo:
      return show_info(line.inputs, line.info, line.options.rendering.frame);
    case CommandAction::kConvert:
      break;
  }
  return convert(line.options);
}

}  // namespace talvinor
