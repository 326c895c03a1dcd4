#include "driver/run.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "canvas/canvas.h"
#include "common/palette.h"
#include "common/work_tables.h"
#include "decode/lzw_decoder.h"
#include "encode/compact_writer.h"
#include "encode/image_writer.h"
#include "gif/block_reader.h"
#include "gif/gif_file.h"
#include "gif/screen_writer.h"

namespace talvinor {
namespace {

constexpr int kTrailer = 0x3B;            // ';'
constexpr int kExtensionIntroducer = 0x21;  // '!'
constexpr int kImageSeparator = 0x2C;     // ','

void print_usage() {
  std::printf(
      "\n TALVINOR is a basic GIF decoder/re-encoder program that takes\n"
      "     what may be a tricky GIF file with interlaced images,\n"
      "     multiple images, GIF89a extension blocks, etc, and converts\n"
      "     it into a simple, single-image, non-interlaced GIF87a file\n"
      "     with no extension blocks.  Note that while it is doing this,\n"
      "     TALVINOR uses as work space a temporary file (TALVINOR.TMP)\n"
      "     based on the size of the overall image.  Processing a     \n"
      "     1024x768 image involves a 786K temporary file.\n"
      "\n TALVINOR needs two filename arguments - the names\n"
      "     of the input and output files\n"
      "         ie, TALVINOR OLDGIF NEWGIF\n\n");
}

void print_cannot_open(const std::string& name) {
  std::printf(" Oops - I cannot open %s as a GIF file\n", name.c_str());
}

// The output would truncate the input if it named the same file.
bool names_input(const std::string& output_name, const GifFile* input) {
  struct stat named {};
  struct stat opened {};
  return stat(output_name.c_str(), &named) == 0 && fstat(fileno(input->stream), &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

enum class WalkEnd { kTrailerRead, kInputEnded };

// Paints one image onto the canvas. Returns false when the input ended inside it.
bool process_image(GifFile* input, Palette& palette) {
  if (gif_read_image_desc(input) != 0) return false;
  if (input->has_local_table != 0 &&
      gif_read_color_table(input, input->local_count, palette.rgb.data()) != 0) {
    return false;
  }
  canvas_set_area(input->image_left, input->image_top, input->image_width, input->image_height,
                  input->interlaced == 0);
  std::printf(" processing input image at offset %u,%u\n", unsigned{input->image_left},
              unsigned{input->image_top});
  static_cast<void>(gif_decode_image(input));  // an image cut short keeps what was painted
  // When the decoder stopped before the image's block terminator (at its end code, or at a code it
  // could not take), the rest of the image's sub-blocks are data, not blocks: pass over them.
  if (static_cast<const DecodeTables*>(input->tables)->input_ended == 0) {
    static_cast<void>(gif_skip_sub_blocks(input));
  }
  canvas_load_row(0, kFlush);
  return true;
}

WalkEnd walk_blocks(GifFile* input, Palette& palette) {
  for (;;) {
    const int introducer = getc_unlocked(input->stream);
    switch (introducer) {
      case EOF:
        return WalkEnd::kInputEnded;
      case kTrailer:
        return WalkEnd::kTrailerRead;
      case kExtensionIntroducer:
        static_cast<void>(gif_skip_extension(input));  // extensions carry nothing we keep
        break;
      case kImageSeparator:
        if (!process_image(input, palette)) return WalkEnd::kInputEnded;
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

int run(int argc, const char* const* argv) {
  // -c or --compact before the names: the canvas goes out as the compact LZW stream.
  const bool compact = argc > 1 && (std::strcmp(argv[1], "-c") == 0 ||
                                    std::strcmp(argv[1], "--compact") == 0);
  if (compact) {
    --argc;
    ++argv;
  }
  const char* first = argc > 1 ? argv[1] : "";
  const char* second = argc > 2 ? argv[2] : "";
  if (first[0] == '\0' || second[0] == '\0') {
    print_usage();
    return 1;
  }
  const std::string input_name = complete_name(first);
  const std::string output_name = complete_name(second);

  GifFile* input = gif_open(input_name.c_str(), "r");
  if (input == nullptr) {
    print_cannot_open(input_name);
    return 1;
  }
  if (names_input(output_name, input)) {
    std::printf(" Oops - %s is the input file\n", output_name.c_str());
    gif_discard(input);
    return 1;
  }
  GifFile* output = gif_open(output_name.c_str(), "w");
  if (output == nullptr) {
    print_cannot_open(output_name);
    gif_discard(input);
    return 1;
  }
  if (gif_read_screen(input) != 0) {
    print_cannot_open(input_name);
    gif_discard(input);
    gif_discard(output);
    return 1;
  }

  Palette palette;
  if (input->has_global_table != 0) {
    static_cast<void>(gif_read_color_table(input, input->global_count, palette.rgb.data()));
  }
  bool written = gif_write_screen(output, input->screen_width, input->screen_height,
                                  static_cast<std::int16_t>(input->global_count),
                                  palette.rgb.data(), input->color_resolution) == 0;
  if (written) {
    if (canvas_create(output->screen_width, output->screen_height,
                      {fileno(input->stream), fileno(output->stream)}) != 0) {
      // The output keeps its screen and table, without a trailer.
      gif_discard(input);
      gif_discard(output);
      return 1;
    }
    if (walk_blocks(input, palette) == WalkEnd::kInputEnded) {
      std::printf(" Warning - %s ends before its trailer\n", input_name.c_str());
    }
    canvas_set_area(0, 0, output->screen_width, output->screen_height, true);
    std::printf(" generating output image of size %ux%u\n", unsigned{output->screen_width},
                unsigned{output->screen_height});
    written = (compact ? gif_write_image_compact(
                             output->stream, output->screen_width, output->screen_height,
                             static_cast<std::uint16_t>(output->global_bits +
                                                        (output->global_count <= 2 ? 1 : 0)),
                             static_cast<std::uint8_t>(output->global_count - 1))
                       : gif_write_image(output, output->screen_width, output->screen_height,
                                         0, 0)) == 0;
    canvas_load_row(0, kFlush);
  }
  static_cast<void>(gif_close(input));  // nothing of the input is written
  written = gif_close(output) == 0 && written;
  if (canvas.canvas_fd >= 0) canvas_delete();

  std::printf("%39s\r", "");
  if (!written) {
    std::printf(" Oops - I cannot write %s\n", output_name.c_str());
    return 1;
  }
  std::printf(" done. \n");
  return 0;
}

namespace {

void remove_canvas_and_reraise(int signal_number) {
  canvas_unlink_on_signal();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  raise(signal_number);
}

}  // namespace

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = remove_canvas_and_reraise;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
  // A canvas file or output past the shell's file-size limit then fails with its own message, and
  // a console piped into a reader that has gone no longer ends the conversion half way.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal_number : {SIGXFSZ, SIGPIPE}) sigaction(signal_number, &ignore, nullptr);
}

}  // namespace talvinor
