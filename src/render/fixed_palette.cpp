/*
 * Fills a FixedPalette either by computing a built-in table or by copying a colour table out of a
 * GIF file. load_palette tries the built-in names first, so a file called web needs a spec such as
 * ./web. A file is read front to back through one GifReader: the screen descriptor, then, without
 * a global table, the blocks up to the first image with a local one, then the table itself.
 * Failures come back as text, success as an empty string.
 */
#include "render/fixed_palette.h"

#include <cstdio>
#include <memory>

#include "gif/block_reader.h"
#include "gif/gif_file.h"
#include "platform/platform.h"
#include "render/color.h"

namespace talvinor {
namespace {

void fill_grays(FixedPalette& palette, std::uint16_t levels) {
  palette.count = levels;
  for (std::uint32_t i = 0; i < levels; ++i) {
    // levels must not be 1, which would divide by zero. With 4 levels the values are 0, 85, 170
    // and 255.
    const std::uint32_t v = 255 * i / (levels - 1u);
    put_rgb(palette.rgb.data(), i, rgb_of(v, v, v));
  }
}

struct CloseReader {
  void operator()(GifReader* file) const { static_cast<void>(gif_close(file)); }
};

// Passes over one image's LZW minimum code size and data sub-blocks. false when the file ends.
bool skip_image_data(GifReader* file) {
  if (platform::read_byte(file->stream) == EOF) return false;
  return gif_skip_sub_blocks(file) == 0 && std::feof(file->stream) == 0;
}

std::string read_palette_file(const std::string& name, FixedPalette& palette) {
  std::unique_ptr<GifReader, CloseReader> file(gif_open(name.c_str()));
  if (!file) return platform::last_error_text();
  if (gif_read_screen(file.get()) != 0) {
    if (std::ferror(file->stream) != 0) return platform::last_error_text();
    return std::feof(file->stream) != 0 ? "ends before its screen descriptor" : "not a GIF file";
  }
  std::uint16_t count = 0;
  if (file->has_global_table != 0) {
    count = file->global_count;
  } else {
    // The first image that carries a local table gives it; extensions and images without one
    // are passed over.
    for (;;) {
      // A byte that starts none of the known blocks matches no test below, and the loop simply
      // reads the next one.
      const int introducer = platform::read_byte(file->stream);
      if (introducer == EOF || introducer == kTrailer) return "holds no colour table";
      if (introducer == kExtensionIntroducer) {
        if (gif_skip_extension(file.get()) < 0) return "holds no colour table";
      } else if (introducer == kImageSeparator) {
        if (gif_read_image_desc(file.get()) != 0) return "holds no colour table";
        if (file->has_local_table != 0) {
          // The table follows its image descriptor directly, so the stream must not be moved
          // between here and gif_read_color_table.
          count = file->local_count;
          break;
        }
        if (!skip_image_data(file.get())) return "holds no colour table";
      }
    }
  }
  if (gif_read_color_table(file.get(), count, palette.rgb.data()) != 0) {
    return "ends inside its colour table";
  }
  palette.count = count;
  return {};
}

}  // namespace

bool builtin_palette(const std::string& name, FixedPalette& palette) {
  palette.rgb.fill(0);
  if (name == "bw") {
    fill_grays(palette, 2);
  } else if (name == "gray4") {
    fill_grays(palette, 4);
  } else if (name == "gray16") {
    fill_grays(palette, 16);
  } else if (name == "web") {
    palette.count = 216;
    for (std::uint32_t i = 0; i < 216; ++i) {
      // The index is read as three base 6 digits, each worth 51: entry 47 has digits 1, 1, 5 and
      // so is (51, 51, 255).
      put_rgb(palette.rgb.data(), i, rgb_of(51 * (i / 36), 51 * (i / 6 % 6), 51 * (i % 6)));
    }
  } else {
    return false;
  }
  return true;
}

std::string load_palette(const std::string& spec, FixedPalette& palette) {
  if (builtin_palette(spec, palette)) return {};
  FixedPalette read;
  std::string reason = read_palette_file(spec, read);
  if (reason.empty()) palette = read;
  return reason;
}

}  // namespace talvinor
