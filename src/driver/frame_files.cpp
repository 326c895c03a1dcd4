/*
 * Writes one frame of the walk as a GIF file of its own, under the output name with the frame's
 * number put in. The digit count is settled from the input or the requested range, so that the
 * names sort in order. Each write opens a pending output, chooses the frame's colours from the
 * canvas, encodes the rows through whichever row source the format needs, and commits only once
 * the writer has closed without error. Any earlier return drops the pending file.
 */
#include "driver/frame_files.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "canvas/canvas.h"
#include "common/console.h"
#include "encode/compact_writer.h"
#include "encode/image_writer.h"
#include "encode/row_source.h"
#include "gif/image_scan.h"
#include "gif/screen_writer.h"
#include "platform/platform.h"
#include "render/display_rows.h"

namespace talvinor {
namespace {

// Beyond this many images the first pass gives up counting, and the numbers take the digits of
// this many at the least.
constexpr std::size_t kMaxCountedImages = 1u << 20;

unsigned digits_of(std::uint64_t number) {
  unsigned digits = 1;
  for (; number >= 10; number /= 10) ++digits;
  return digits;
}

void report(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "talvinor: %s: %s\n", file.c_str(), reason.c_str());
}

// These deleters cover the early returns in write; release() there hands the pointer to the close
// or the commit instead.
struct DiscardOutput {
  void operator()(platform::PendingOutput* output) const { platform::output_discard(output); }
};
struct DiscardWriter {
  void operator()(GifWriter* file) const { gif_discard(file); }
};

}  // namespace

// With three digits, "out.gif" and 7 give "out.007.gif"; a number with more digits than asked for
// is kept whole.
std::string frame_file_name(const std::string& output_name, std::uint32_t number, unsigned digits) {
  std::string text = std::to_string(number);
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  const std::size_t part = output_name.find_last_of("/\\");
  const std::size_t dot = output_name.rfind('.');
  // A dot before the last separator belongs to a folder: "a.b/out" becomes "a.b/out.007".
  if (dot == std::string::npos || (part != std::string::npos && dot < part) ||
      dot == (part == std::string::npos ? 0 : part + 1)) {
    return output_name + "." + text;  // no extension in the last part (or a name like ".gif")
  }
  return output_name.substr(0, dot) + "." + text + output_name.substr(dot);
}

// With 120 images, an open-ended range gives 3 digits and a last of 5 gives 1. A first beyond the
// image count still sets the width.
unsigned frame_digits(GifReader* input, std::uint32_t first, std::uint32_t last) {
  std::uint64_t offset = 0;
  std::vector<ImageRect> images;
  if (platform::is_regular_file(input->stream) && platform::stream_offset(input->stream, offset)) {
    if (scan_images(input->stream, offset, kMaxCountedImages, images)) {
      return digits_of(
          std::max<std::uint64_t>(first, std::min<std::uint64_t>(last, images.size())));
    }
    // The scan gave no full count, so the width is that of 1048577, seven digits, unless last is
    // smaller.
    return digits_of(std::min<std::uint64_t>(last, kMaxCountedImages + 1));
  }
  // An input that cannot be scanned ahead, such as a pipe, leaves only the range to go by;
  // UINT32_MAX stands for no upper end.
  return last != UINT32_MAX ? digits_of(last) : 3;
}

bool FrameFiles::write(std::uint32_t image, const std::uint8_t* rgb, std::uint16_t count) {
  // The walk reads this flag after a false return to tell a failed temporary file from a failed
  // frame file, so an earlier result must not linger.
  temp_failed_ = false;
  const std::string name = frame_file_name(output_name_, image, digits_);
  platform::FileIdentity named;
  platform::FileIdentity opened;
  // Compares the files themselves, not their names, and does so before the output is opened. A
  // name that does not exist yet passes.
  if (platform::identity_of_name(name.c_str(), named) &&
      platform::identity_of_stream(input_->stream, opened) && platform::same_file(named, opened)) {
    console_say(" Oops - %s is the input file\n", name.c_str());
    report(name, "is the input file");
    return false;
  }
  // Declared before its writer, so that the stream is closed before what was written is removed.
  std::unique_ptr<platform::PendingOutput, DiscardOutput> output(
      platform::output_open(name.c_str()));
  std::unique_ptr<GifWriter, DiscardWriter> writer(
      output ? gif_open_writer(platform::output_stream(output.get())) : nullptr);
  if (!writer) {
    // Taken before the console output, which could change the last error.
    const std::string reason = platform::last_error_text();
    console_say(" Oops - I cannot open %s as a GIF file\n", name.c_str());
    report(name, reason);
    return false;
  }
  const FrameFormat& f = format_;
  const std::uint16_t width = f.geometry.width;
  const std::uint16_t height = f.geometry.height;
  // The frame's colours are chosen as a single frame's are, then cropped and resampled.
  FrameColors colours;
  // Lanczos and box make new colours: they are chosen from the resized frame's own colours.
  DisplayRows mixed;
  const bool mixes = f.geometry.resized() && f.display.filter != ResampleFilter::kNearest;
  canvas_set_area(0, 0, f.screen_width, f.screen_height, true);
  const bool mixed_ready = !mixes || mixed.start(f.geometry, f.display.filter, rgb, count);
  canvas_flush();
  // The order matters: colours are not chosen from mixed unless its start succeeded.
  if (!mixed_ready ||
      !(mixes ? colours.choose_resampled(mixed, width, height, rgb, f.global_count, f.choice)
              : colours.choose(rgb, count, f.global_count, f.choice))) {
    console_say(" Oops - I cannot write %s\n", name.c_str());
    report(name, "not enough memory for the output's colours");
    return false;
  }
  if (mixed.spool_failed()) {
    temp_failed_ = true;  // its message said so
    return false;
  }
  if (!colours.warning().empty()) console_say("%s", colours.warning().c_str());
  console_progress(" generating frame %u of size %ux%u\n", static_cast<unsigned>(image),
                   unsigned{width}, unsigned{height});
  canvas_set_area(0, 0, f.screen_width, f.screen_height, true);
  DisplayRows resampled;
  RowSource* rows = &colours;
  // Stays -1 when the resampler does not start or the screen cannot be written, so neither case
  // can reach the commit.
  int encoded = -1;
  bool ready = true;
  // Nearest only repeats or drops pixels, so it can run on the chosen colours' rows; a mixing
  // filter has already been applied before the choice.
  if (f.display.changes_picture() && !mixes) {
    ready = resampled.start(f.geometry,
                            f.geometry.resized() ? f.display.filter : ResampleFilter::kNearest,
                            colours.rgb(), colours.count(), &colours);
    rows = &resampled;
  }
  if (ready) {
    if (f.compact) {
      encoded = gif_write_compact(writer.get(), width, height, colours.count(), colours.rgb(),
                                  f.color_resolution, *rows);
    } else if (gif_write_screen(writer.get(), width, height,
                                static_cast<std::int16_t>(colours.count()), colours.rgb(),
                                f.color_resolution) == 0) {
      encoded = gif_write_image(writer.get(), width, height, 0, 0, *rows);
    }
  }
  colours.finish();
  canvas_flush();
  // The writer is closed even after a failed encoding, and before the commit. If either failed,
  // output still owns the pending file and discards it on return.
  const bool closed = gif_close(writer.release()) == 0 && encoded == 0;
  const bool committed = closed && platform::output_commit(output.release()) == 0;
  console_progress("%39s\r", "");
  // The mixed rows' temporary file can also fail during encoding, after the check above.
  if (!committed && mixed.spool_failed()) {
    temp_failed_ = true;
    return false;
  }
  if (!committed) {
    const std::string reason = platform::last_error_text();
    console_say(" Oops - I cannot write %s\n", name.c_str());
    report(name, reason);
    return false;
  }
  ++written_;
  return true;
}

}  // namespace talvinor
