#include "driver/run.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "canvas/canvas.h"
#include "common/console.h"
#include "common/palette.h"
#include "decode/lzw_decoder.h"
#include "driver/batch.h"
#include "driver/encode_follower.h"
#include "driver/frame_files.h"
#include "driver/info.h"
#include "driver/options.h"
#include "driver/output_table.h"
#include "driver/read_failure.h"
#include "driver/skip_plan.h"
#include "encode/compact_writer.h"
#include "encode/image_writer.h"
#include "gif/block_reader.h"
#include "gif/gif_file.h"
#include "gif/screen_writer.h"
#include "platform/platform.h"
#include "render/display_rows.h"
#include "render/display_size.h"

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

enum class WalkEnd {
  kTrailerRead,
  kInputEnded,
  kFrameShown,
  kCanvasFailed,
  kFrameFailed,  // a frame's own file could not be written
};

constexpr std::uint8_t kDisposeToBackground = 2;
constexpr std::uint8_t kDisposeToPrevious = 3;

// Render mode's state along the block walk.
struct Render {
  std::uint32_t frame = 0;      // the image after which the walk stops; 0 for the last
  std::uint32_t images = 0;     // images met so far
  std::uint8_t background = 0;  // the background colour's output index
  OutputTable table;
  PixelMap map;
  GraphicControl control;  // for the next image; the defaults when it has none
  // What becomes of the last image drawn before the next one is: its graphic control's disposal
  // over its rectangle.
  std::uint8_t disposal = 0;
  std::uint16_t left = 0, top = 0, width = 0, height = 0;
  FrameFiles* frames = nullptr;  // every frame to a file of its own; nullptr for one output
};

// The last image's disposal, before the next image is drawn: 2 paints its rectangle with the
// background, 3 gives it back what it held before; 0, 1 and 4 to 7 keep the frame.
void dispose(Render& render) {
  if (render.disposal != kDisposeToBackground && render.disposal != kDisposeToPrevious) return;
  canvas_set_area(render.left, render.top, render.width, render.height, true);
  if (render.disposal == kDisposeToBackground) {
    canvas_fill_area(render.background);
  } else {
    canvas_restore_area();
  }
  canvas_flush();
  render.disposal = 0;
}

// Readies render mode for the image whose descriptor and table were just read: the previous
// image's disposal, this image's map and, for disposal 3, the copy of what it will cover. 0, or
// -1 when that copy could not be written.
int start_rendered_image(const GifReader* input, const Palette& palette, Render& render) {
  dispose(render);
  const GraphicControl control = render.control;
  render.control = GraphicControl{};  // a graphic control applies to the next image only
  ++render.images;
  const bool local = input->has_local_table != 0;
  const bool global = !local && input->has_global_table != 0;
  render.table.map_image(render.map, local || global ? palette.rgb.data() : nullptr,
                         local ? input->local_count : input->global_count, global,
                         control.has_transparent ? control.transparent : -1);
  render.disposal = control.disposal;
  render.left = input->image_left;
  render.top = input->image_top;
  render.width = input->image_width;
  render.height = input->image_height;
  if (control.disposal != kDisposeToPrevious) return 0;
  canvas_set_area(render.left, render.top, render.width, render.height, true);
  const int saved = canvas_save_area();
  canvas_flush();
  return saved;
}

// Render mode's steps around each image, for a plan that paints again from the first image.
class RenderPainter : public ImagePainter {
 public:
  RenderPainter(Render& render, Palette& palette) : render_(render), palette_(palette) {}

  void begin_repaint() override {
    // Painting again meets the same colours in the same order, so the output table stays as
    // it is; only the count of approximated pixels would grow twice.
    approximated_ = render_.map.approximated;
    images_ = render_.images;
    render_.images = 0;
    render_.control = GraphicControl{};
    render_.disposal = 0;
  }
  void end_repaint() override {
    render_.map.approximated = approximated_;
    render_.images = images_;
  }
  void read_extension(GifReader* input) override {
    static_cast<void>(gif_read_extension(input, render_.control));
  }
  bool start_image(GifReader* input) override {
    if (input->has_local_table != 0 &&
        gif_read_color_table(input, input->local_count, palette_.rgb.data()) != 0) {
      return false;
    }
    canvas_failed_ = start_rendered_image(input, palette_, render_) != 0;
    return !canvas_failed_;
  }
  bool canvas_failed() const override { return canvas_failed_; }
  PixelMap* map() override { return &render_.map; }

 private:
  Render& render_;
  Palette& palette_;
  std::uint64_t approximated_ = 0;
  std::uint32_t images_ = 0;
  bool canvas_failed_ = false;
};

// The output's image written while the walk paints, when the designed conversion of a large
// screen allows it (nullptr otherwise).
struct Following {
  EncodeFollower* follower = nullptr;
  GifWriter* writer = nullptr;
  EncodeFollower::Encode encode;
  bool broken = false;  // an encoding given up could not be cut back: the output is lost
};

// Paints one image onto the canvas: its raw indices, or in render mode (render not nullptr) its
// colours. Returns false when the input ended inside it.
bool process_image(GifReader* input, Palette& palette, Render* render, SkipPlan& plan,
                   Following& following, WalkEnd& end) {
  end = WalkEnd::kInputEnded;
  EncodeFollower* const follower = following.follower;
  // An image after the last one the first pass found: the input changed in between, and the
  // image may paint rows already encoded. The image is written after the walk instead.
  if (follower != nullptr && follower->running() && !follower->abandon()) following.broken = true;
  if (gif_read_image_desc(input) != 0) return false;
  // In render mode the global table stays in the palette until an image brings a local one;
  // the output table has its colours, so a local table read over it loses nothing.
  if (input->has_local_table != 0 &&
      gif_read_color_table(input, input->local_count, palette.rgb.data()) != 0) {
    return false;
  }
  if (render != nullptr && start_rendered_image(input, palette, *render) != 0) {
    end = WalkEnd::kCanvasFailed;
    return false;
  }
  canvas_set_area(input->image_left, input->image_top, input->image_width, input->image_height,
                  input->interlaced == 0);
  console_progress(" processing input image at offset %u,%u\n", unsigned{input->image_left},
                   unsigned{input->image_top});
  // Nothing paints the canvas after the last image: its rows can be encoded as they are done.
  if (follower != nullptr && !follower->running() && !following.broken &&
      plan.next_is_last_painted()) {
    static_cast<void>(follower->start(following.writer, input->interlaced != 0, following.encode));
  }
  // A short image keeps what was painted. The plan may pass over an image that later images
  // paint over whole.
  const DecodeOutcome outcome = plan.paint_next(input, render != nullptr ? &render->map : nullptr);
  canvas_flush();
  if (plan.canvas_failed()) {
    end = WalkEnd::kCanvasFailed;  // painting again stopped part way: the canvas is not whole
    return false;
  }
  // Each frame is written once its image is painted, before that image's disposal; an image cut
  // short by the input's end is written as painted, as a single frame would be.
  if (render != nullptr && render->frames != nullptr && render->frames->wants(render->images) &&
      !render->frames->write(render->images, render->table.rgb(), render->table.count())) {
    end = WalkEnd::kFrameFailed;
    return false;
  }
  if (outcome == DecodeOutcome::kInputEnded) return false;
  if (render != nullptr && render->images == render->frame) {
    end = WalkEnd::kFrameShown;  // the frame is taken before this image's own disposal
    return false;
  }
  return true;
}

WalkEnd walk_blocks(GifReader* input, Palette& palette, Render* render, SkipPlan& plan,
                    Following& following) {
  WalkEnd end = WalkEnd::kInputEnded;
  for (;;) {
    const int introducer = platform::read_byte(input->stream);
    switch (introducer) {
      case EOF:
        return WalkEnd::kInputEnded;
      case kTrailer:
        return WalkEnd::kTrailerRead;
      case kExtensionIntroducer:
        if (render != nullptr) {
          static_cast<void>(gif_read_extension(input, render->control));
        } else {
          static_cast<void>(gif_skip_extension(input));  // extensions carry nothing we keep
        }
        break;
      case kImageSeparator:
        if (!process_image(input, palette, render, plan, following, end)) return end;
        break;
      default:
        break;  // stray bytes between blocks are passed over
    }
  }
}

// After render mode's walk: its warnings, and the screen descriptor with the output table unless
// the compact writer writes it. Returns whether the descriptor was written.
bool finish_render(GifWriter* writer, const Render& render, const GifReader* input,
                   const std::string& input_name, bool compact, std::uint16_t width,
                   std::uint16_t height) {
  if (render.frame > render.images) {
    console_say(" Warning - %s holds %u images: showing the frame after the last\n",
                input_name.c_str(), static_cast<unsigned>(render.images));
  }
  if (render.map.approximated > 0) {
    console_say(" Warning - %llu pixels took the nearest of the 256 output colours\n",
                static_cast<unsigned long long>(render.map.approximated));
  }
  if (compact) return true;
  return gif_write_screen(writer, width, height, static_cast<std::int16_t>(render.table.count()),
                          render.table.rgb(), input->color_resolution) == 0;
}

// After a walk that wrote every frame to a file of its own: the warnings, and how many frames
// were written. The exit status.
int finish_frames(const FrameFiles& frames, const Render& render, WalkEnd end,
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
  if (frames.last() != UINT32_MAX && render.images < frames.last()) {
    console_say(" Warning - %s holds %u images: frames %u to %u are not there\n",
                options.input_name.c_str(), static_cast<unsigned>(render.images),
                static_cast<unsigned>(std::max(frames.first(), render.images + 1)),
                static_cast<unsigned>(frames.last()));
  }
  if (render.map.approximated > 0) {
    console_say(" Warning - %llu pixels took the nearest of the 256 output colours\n",
                static_cast<unsigned long long>(render.map.approximated));
  }
  console_progress(" %u frames written\n", static_cast<unsigned>(frames.written()));
  console_progress(" done. \n");
  return 0;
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
  const bool frames = options.frames_first != 0;
  if (!frames && names_input(output_name, input.get())) {
    console_say(" Oops - %s is the input file\n", output_name.c_str());
    report(output_name, "is the input file");
    return 1;
  }
  // Each frame opens a file of its own; the output's own name is not written.
  Output output(frames      ? nullptr
                : to_stdout ? platform::output_to_stdout()
                            : platform::output_open(output_name.c_str()));
  Writer writer(output ? gif_open_writer(platform::output_stream(output.get())) : nullptr);
  if (!writer && !frames) {
    const std::string reason = platform::last_error_text();
    print_cannot_open(output_name);
    report(output_name, reason);
    return 1;
  }
  ScreenFault fault = ScreenFault::kNone;
  if (gif_read_screen(input.get(), &fault) != 0) {
    const std::string reason = screen_failure_reason(input.get(), fault);
    print_cannot_open(input_name);
    report(input_name, reason);
    return 1;
  }

  // The part of the screen kept and the size it is brought to; the whole screen as it is without
  // the display's options.
  DisplayGeometry geometry;
  std::string geometry_error;
  if (!display_geometry(options.display, input->screen_width, input->screen_height, geometry,
                        geometry_error)) {
    std::fprintf(stderr, "talvinor: %s (see 'talvinor --help')\n", geometry_error.c_str());
    return 1;
  }
  const bool display = options.display.changes_picture();
  const std::uint16_t out_width = geometry.width;
  const std::uint16_t out_height = geometry.height;

  Palette palette;
  if (input->has_global_table != 0) {
    static_cast<void>(gif_read_color_table(input.get(), input->global_count, palette.rgb.data()));
  }
  // Render mode writes its screen descriptor after the walk, when the output table is known, and
  // compact mode once the canvas shows how much of the table its pixels use. Local tables pass
  // through the palette on the walk, so the global one is kept aside for it.
  std::unique_ptr<Render> render;
  const Palette global = palette;
  bool written = true;
  if (options.render || options.frame != 0) {
    render = std::make_unique<Render>();
    // Writing every frame stops after the last one asked for.
    render->frame = !frames                             ? options.frame
                    : options.frames_last != UINT32_MAX ? options.frames_last
                                                        : 0;
    render->background =
        render->table.start(input->has_global_table != 0 ? palette.rgb.data() : nullptr,
                            input->global_count, input->background);
  } else if (!options.compact) {
    written = gif_write_screen(writer.get(), out_width, out_height,
                               static_cast<std::int16_t>(input->global_count), palette.rgb.data(),
                               input->color_resolution) == 0;
  }
  CanvasFile canvas_file;
  // Declared after the canvas file, so that an encoder still running is stopped before the file
  // goes.
  EncodeFollower follower;
  Following following;
  const std::uint16_t width = input->screen_width;
  const std::uint16_t height = input->screen_height;
  if (written) {
    if (canvas_file.create(width, height, options.temp_dir,
                           render ? render->background : std::uint8_t{0}) != 0) {
      report(options.temp_dir.empty() ? "." : options.temp_dir, canvas_failure());
      return 1;
    }
    SkipPlan plan;  // images that later ones paint over are not decoded
    std::unique_ptr<RenderPainter> painter;
    std::unique_ptr<FrameFiles> frame_files;
    if (frames) {
      // Every frame is shown, so no image is passed over.
      FrameFormat format;
      format.screen_width = width;
      format.screen_height = height;
      format.display = display;
      format.geometry = geometry;
      format.filter = options.display.filter;
      format.compact = options.compact;
      format.color_resolution = input->color_resolution;
      frame_files = std::make_unique<FrameFiles>(
          output_name, options.frames_first, options.frames_last,
          frame_digits(input.get(), options.frames_first, options.frames_last), input.get(),
          format);
      render->frames = frame_files.get();
    } else if (render) {
      painter = std::make_unique<RenderPainter>(*render, palette);
      plan.make_rendered(input.get(), render->frame, painter.get(), global.rgb.data());
    } else {
      plan.make(input.get());
    }
    // Render mode's screen descriptor waits for the walk's end, and so does its encoding.
    // The display's rows are read once the canvas is whole, so no encoder follows them.
    if (!render && !display && EncodeFollower::worth_following(width, height)) {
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
    const WalkEnd end = walk_blocks(input.get(), palette, render.get(), plan, following);
    plan.finish(input.get());
    if (frame_files) return finish_frames(*frame_files, *render, end, options, canvas_file);
    if (end == WalkEnd::kCanvasFailed) {
      report(options.temp_dir.empty() ? "." : options.temp_dir, canvas_failure());
      return 1;
    }
    if (end == WalkEnd::kInputEnded) {
      console_say(" Warning - %s ends before its trailer\n", input_name.c_str());
    }
    if (render) {
      written = finish_render(writer.get(), *render, input.get(), input_name, options.compact,
                              out_width, out_height);
    }
  }
  if (written) {
    canvas_set_area(0, 0, width, height, true);
    console_progress(" generating output image of size %ux%u\n", unsigned{out_width},
                     unsigned{out_height});
    int encoded = 0;
    const std::uint16_t count = render ? render->table.count() : input->global_count;
    const std::uint8_t* rgb = render ? render->table.rgb() : global.rgb.data();
    if (display) {
      // Without a change of size the crop is the canvas's own pixels, whatever the filter.
      const ResampleFilter filter =
          geometry.resized() ? options.display.filter : ResampleFilter::kNearest;
      DisplayRows rows;
      if (!rows.start(geometry, filter, rgb, count)) {
        encoded = -1;
      } else if (options.compact) {
        encoded = gif_write_compact(writer.get(), out_width, out_height, count, rgb,
                                    input->color_resolution, rows);
      } else {
        encoded = gif_write_image(writer.get(), out_width, out_height, 0, 0, rows);
      }
    } else if (follower.running()) {
      encoded = follower.finish();
    } else if (following.broken) {
      encoded = -1;
    } else if (options.compact) {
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
    case CommandAction::kBatch:
      return convert_batch(line.options, line.output_dir, line.inputs);
    case CommandAction::kInfo:
      return show_info(line.inputs, line.info, line.options.frame);
    case CommandAction::kConvert:
      break;
  }
  return convert(line.options);
}

}  // namespace talvinor
