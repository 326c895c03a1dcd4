#include "reliability_support.h"

#include <gif_lib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/giflib_image.h"
#include "support/output_check.h"

namespace talvinor::reliability {
namespace {

// giflib takes a return value other than count as a failed write, so the full count is always
// reported. UserData is the vector encode_gif passed to EGifOpen.
int append_output(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* into = static_cast<Bytes*>(gif->UserData);
  into->insert(into->end(), bytes, bytes + count);
  return count;
}

// The casts wrap modulo 256: entry 40 with seed 1 has red 281, stored as 25. giflib copies the
// entries, so the local vector may go, and returns null unless colors is a power of two. The
// caller frees the map.
ColorMapObject* make_map(int colors, int seed) {
  std::vector<GifColorType> entries(static_cast<std::size_t>(colors));
  for (int i = 0; i < colors; ++i) {
    entries[static_cast<std::size_t>(i)] = {static_cast<GifByteType>(i * 7 + seed),
                                            static_cast<GifByteType>(255 - i),
                                            static_cast<GifByteType>(i * 3 + seed * 11)};
  }
  return GifMakeMapObject(colors, entries.data());
}

void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("giflib: ") + what);
}

// Rows in the order the image's data holds them.
std::vector<std::uint16_t> row_order(const Frame& frame) {
  std::vector<std::uint16_t> rows;
  if (!frame.interlaced) {
    for (std::uint32_t y = 0; y < frame.height; ++y) rows.push_back(static_cast<std::uint16_t>(y));
    return rows;
  }
  // The four GIF interlace passes. A frame of height 6 gives rows 0, 4, 2, 1, 3, 5.
  constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
  constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    // y is wider than the 16-bit height so that adding the step cannot wrap to 0 and loop forever
    // on very tall frames.
    for (std::uint32_t y = kStart[pass]; y < frame.height; y += kStep[pass]) {
      rows.push_back(static_cast<std::uint16_t>(y));
    }
  }
  return rows;
}

}  // namespace

bool wait_for_text(const std::string& out_file, const std::string& text, pid_t child) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    // Reading again from the start each time finds text that was only partly written at the
    // previous poll.
    std::ifstream printed(out_file, std::ios::binary);
    const std::string so_far{std::istreambuf_iterator<char>(printed),
                             std::istreambuf_iterator<char>()};
    if (so_far.find(text) != std::string::npos) return true;
    // With WNOHANG, waitid also returns 0 while the child still runs; si_pid then stays zero,
    // which tells the two cases apart.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child) {
      return false;  // it ended first; left for finish_program to collect
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

Bytes encode_gif(const Picture& picture) {
  Bytes bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, append_output, &error);
  must(gif != nullptr, "EGifOpen");
  // Must come before the screen descriptor, because giflib writes the version header along with
  // it.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = picture.global_colors > 0 ? make_map(picture.global_colors, 1) : nullptr;
  must(EGifPutScreenDesc(gif, picture.width, picture.height, 8, 0, global) == GIF_OK, "screen");
  if (picture.extensions) {
    const char netscape[] = "NETSCAPE2.0";
    const GifByteType loop[] = {1, 0, 0};
    must(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK, "application");
    // Length 11 leaves out the string's terminating zero, as sizeof comment - 1 does below.
    must(EGifPutExtensionBlock(gif, 11, netscape) == GIF_OK, "application id");
    must(EGifPutExtensionBlock(gif, 3, loop) == GIF_OK, "loop");
    must(EGifPutExtensionTrailer(gif) == GIF_OK, "application end");
    const char comment[] = "made by the reliability tests; , ! and ; inside a comment";
    must(EGifPutExtension(gif, COMMENT_EXT_FUNC_CODE, sizeof comment - 1, comment) == GIF_OK,
         "comment");
  }
  int seed = 2;
  for (const Frame& frame : picture.frames) {
    if (picture.extensions) {
      const GifByteType control[] = {0x09, 10, 0,
                                     3};  // transparent index 3, ignored by the program
      must(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK, "control");
    }
    // Seeds start at 2 and advance only for frames with a local table, so no local table shares
    // the global table's seed, 1.
    ColorMapObject* local = frame.local_colors > 0 ? make_map(frame.local_colors, seed++) : nullptr;
    must(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced,
                          local) == GIF_OK,
         "image");
    // giflib keeps its own copy of the table; freeing null is harmless.
    GifFreeMapObject(local);
    for (const std::uint16_t y : row_order(frame)) {
      // giflib masks the line it is given, so it gets a copy.
      Bytes line(frame.pixels.begin() + std::ptrdiff_t{y} * frame.width,
                 frame.pixels.begin() + (std::ptrdiff_t{y} + 1) * frame.width);
      must(EGifPutLine(gif, line.data(), frame.width) == GIF_OK, "line");
    }
    // giflib drops, without freeing, its copy of a local table when a later image has none.
    GifFreeMapObject(gif->Image.ColorMap);
    // Cleared so that closing the file does not free the same table again.
    gif->Image.ColorMap = nullptr;
  }
  must(EGifCloseFile(gif, &error) == GIF_OK, "close");
  GifFreeMapObject(global);
  return bytes;
}

Bytes expected_canvas(const Picture& picture) {
  Bytes canvas(std::size_t{picture.width} * picture.height, 0);
  // Finds the bits needed for the global table: 4 colors give 2 bits and mask 3, so a pixel of 5
  // is painted as 1. Without a global table the mask is 1.
  int bits = 1;
  while ((1 << bits) < picture.global_colors) ++bits;
  const auto mask = static_cast<std::uint8_t>((1 << bits) - 1);
  for (const Frame& frame : picture.frames) {
    for (std::uint32_t y = 0; y < frame.height; ++y) {
      for (std::uint32_t x = 0; x < frame.width; ++x) {
        // The 32-bit sums keep a frame that runs past column or row 65535 from wrapping back onto
        // the screen.
        const std::uint32_t sx = x + frame.left;
        const std::uint32_t sy = y + frame.top;
        if (sx >= picture.width || sy >= picture.height) continue;
        // Later frames overwrite earlier ones, zeros and index 3 included, since no pixel is
        // treated as transparent.
        canvas[std::size_t{sy} * picture.width + sx] =
            static_cast<std::uint8_t>(frame.pixels[std::size_t{y} * frame.width + x] & mask);
      }
    }
  }
  return canvas;
}

Frame noise_frame(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height,
                  int colors, std::uint32_t seed) {
  Frame frame;
  frame.left = left;
  frame.top = top;
  frame.width = width;
  frame.height = height;
  frame.pixels.resize(std::size_t{width} * height);
  // The same seed always gives the same pixels, so a failure can be repeated.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& p : frame.pixels) {
    state = state * 1103515245u + 12345u;
    // Uses the high bits because the low bits of such a generator repeat quickly. With 4 colors
    // the remainder is 0 to 2 and the pixel 1 to 3; colors must be at least 2, or the divisor is
    // zero.
    p = static_cast<std::uint8_t>(1 + (state >> 16) % static_cast<std::uint32_t>(colors - 1));
  }
  return frame;
}

std::string check_output(const Bytes& out, const Bytes& input, Bytes& pixels) {
  pixels.clear();
  const std::string layout = test::check_plain_output(out, input);
  if (!layout.empty()) return layout;
  const std::uint16_t width = le16(input, 6);
  const std::uint16_t height = le16(input, 8);
  if (width == 0 || height == 0) return "";  // giflib will not allocate an empty raster

  const test::GiflibGif gif = test::giflib_decode(out);
  if (!gif.refused.empty()) return "giflib cannot decode it: " + gif.refused;
  if (gif.images.size() != 1) return "giflib sees " + std::to_string(gif.images.size()) + " images";
  pixels = gif.images[0].indices;
  return "";
}

void OnBothFileSystems::SetUp() {
  if (GetParam() && TALVINOR_PROGRAM_SANITIZED) {
    GTEST_SKIP() << "a sanitized program cannot take a preloaded library";
  }
  if (GetParam() && TALVINOR_PROGRAM_STATIC) {
    GTEST_SKIP() << "a static program cannot take a preloaded library";
  }
}

RunOptions OnBothFileSystems::on_file_system(RunOptions options) const {
  if (GetParam()) {
    // Goes in front of a wrapper already present, so env starts that wrapper with the preload set
    // in its environment.
    options.wrapper.insert(
        options.wrapper.begin(),
        {"/usr/bin/env", std::string("LD_PRELOAD=") + TALVINOR_NO_UNNAMED_FILES});
  }
  return options;
}

std::string file_system_name(const testing::TestParamInfo<bool>& param) {
  return param.param ? "WithoutUnnamedFiles" : "WithUnnamedFiles";
}

// The spaces blank out the progress line, and the carriage return lets the final word overwrite
// it.
std::string done_tail() { return std::string(39, ' ') + "\r done. \n"; }

std::string corpus_dir() {
  std::error_code ignored;
  return std::filesystem::is_directory(TALVINOR_CORPUS_DIR, ignored) ? TALVINOR_CORPUS_DIR : "";
}

std::vector<std::string> fixture_files() {
  std::vector<std::string> files;
  std::error_code ignored;
  // With the error code, a missing folder gives an empty range instead of an exception.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(TALVINOR_FIXTURES_DIR, ignored)) {
    // The match is case-sensitive: a name ending in .GIF is passed over.
    if (entry.is_regular_file() && entry.path().extension() == ".gif")
      files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps the order of the files stable between runs.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace talvinor::reliability
