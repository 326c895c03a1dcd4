// One whole conversion per input: the bytes become in.gif in a scratch directory of this process,
// the program turns it into out.gif exactly as from the command line, and then:
//  - the status is 0, or 1 exactly when the input's signature and screen cannot be read;
//  - no canvas file is left behind;
//  - a completed run's output has the one plain GIF87a layout, with LZW data that holds exactly the
//    screen's pixels and ends with the end code (the test kit's check,
//    tests/support/output_check.h), and the input's color resolution;
//  - converting that output again gives the same bytes (the decoder reads back exactly what the
//    encoder wrote), and giflib reads it as one screen-sized image;
//  - the compact conversion (-c) of the same input ends with the same status, its output passes
//    the same layout and giflib checks with a table no longer than the designed one's, giflib
//    reads from it the designed output's colour at every pixel, converting it again gives the
//    designed output's bytes when it kept the designed table and indices, else the same colours
//    and table, and compacting it again changes no byte;
//  - --info reads every input that converts, and refuses the others;
//  - render mode (-r, and --frame 1) ends with status 0 too, with an output that giflib reads as
//    one screen-sized image and that converts again to the same bytes;
//  - so do the colour choices (--colors, --palette, --dither, --background, in either mode), with
//    no pixel past the colours they allow;
//  - resizing to 5 x 3 (Lanczos, and nearest) ends with status 0 for a screen with pixels, and 1
//    for an empty one, and giflib reads a 5 x 3 image that converts again to the same bytes.
// A broken check aborts, so libFuzzer and the replay driver both report it as a crash.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver/run.h"
#include "support/files.h"
#include "support/gif_bytes.h"
#include "support/giflib_image.h"
#include "support/output_check.h"
#include "support/scratch_dir.h"

namespace {

using talvinor::test::Bytes;
using talvinor::test::le16;
using talvinor::test::ScratchDir;

// A 13-byte input may ask for a 65535 x 65535 canvas, 4 GB that the program must zero-fill and
// encode. Such screens are legitimate, but every pixel costs the fuzzer time, so inputs whose
// screen exceeds this many pixels are passed over (TALVINOR_FUZZ_MAX_PIXELS changes the limit); the
// huge-screen paths have their own tests.
constexpr std::uint64_t kDefaultMaxScreenPixels = std::uint64_t{1} << 16;

std::uint64_t max_screen_pixels() {
  static const std::uint64_t limit = [] {
    const char* text = std::getenv("TALVINOR_FUZZ_MAX_PIXELS");
    return text != nullptr && text[0] != '\0' ? std::strtoull(text, nullptr, 10)
                                              : kDefaultMaxScreenPixels;
  }();
  return limit;
}

// Made once per process and entered, so that what a run leaves behind can be seen in a folder
// of its own. It goes when the process exits.
std::unique_ptr<ScratchDir> g_scratch;

// The input itself is what libFuzzer or the replay driver keeps; the scratch files go.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "convert_fuzzer: %s\n", what.c_str());
  g_scratch.reset();
  std::abort();
}

void enter_scratch() {
  if (g_scratch) return;
  try {
    g_scratch = std::make_unique<ScratchDir>(ScratchDir::kEnter);
  } catch (const std::exception& e) {
    fail(std::string("cannot make a scratch directory: ") + e.what());
  }
  std::atexit([] { g_scratch.reset(); });
  // The progress lines would drown the fuzzer's own report.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot silence standard output");
}

// Runs the program. A failed run leaves no file under the output's name, and no run leaves
// anything but its input and output in the folder.
int convert(const char* in, const char* out, std::vector<const char*> options = {}) {
  std::vector<const char*> argv{"talvinor"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {in, out});
  const int status = talvinor::run(static_cast<int>(argv.size()), argv.data());
  std::fflush(stdout);
  struct stat left {};
  if (status != 0 && lstat(out, &left) == 0)
    fail("a failed run left a file under the output's name");
  DIR* folder = opendir(".");
  if (folder == nullptr) fail("cannot list the scratch directory");
  for (const dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != "in.gif" && name != "out.gif" &&
        name != "again.gif" && name != "compact.gif" && name != "render.gif" &&
        name != "display.gif") {
      closedir(folder);
      fail("a run left a file behind");
    }
  }
  closedir(folder);
  return status;
}

bool signature_accepted(const std::uint8_t* data, std::size_t size) {
  auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
  auto letter = [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return size >= 13 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F' && digit(data[3]) &&
         digit(data[4]) && letter(data[5]);
}

// Gives the indices giflib reads, none for an empty screen; with rgb, also the colour of each
// pixel through the global table (black past it).
Bytes check_with_giflib(const char* name, std::uint16_t width, std::uint16_t height,
                        Bytes* rgb = nullptr) {
  if (width == 0 || height == 0) return {};  // giflib refuses to allocate an empty raster
  talvinor::test::GiflibGif gif = talvinor::test::giflib_decode_file(name);
  if (!gif.refused.empty()) fail("giflib refuses the output: " + gif.refused);
  const bool good = gif.images.size() == 1 && gif.width == width && gif.height == height &&
                    gif.images[0].width == width && gif.images[0].height == height &&
                    gif.images[0].extension_blocks == 0 && gif.trailing_extension_blocks == 0;
  if (!good) fail("giflib does not read the output as one screen-sized image");
  if (rgb != nullptr) {
    rgb->clear();
    for (const std::uint8_t p : gif.images[0].indices) {
      const talvinor::test::GiflibColor colour = p < gif.global_colors.size()
                                                     ? gif.global_colors[p]
                                                     : talvinor::test::GiflibColor{0, 0, 0};
      rgb->insert(rgb->end(), {colour.red, colour.green, colour.blue});
    }
  }
  return std::move(gif.images[0].indices);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 10) {
    const std::uint64_t pixels = std::uint64_t{le16(data + 6)} * le16(data + 8);
    if (pixels > max_screen_pixels()) return 0;
  }
  enter_scratch();
  static_cast<void>(unlink("out.gif"));
  static_cast<void>(unlink("again.gif"));
  static_cast<void>(unlink("compact.gif"));
  const Bytes input(data, data + size);
  try {
    talvinor::test::write_file("in.gif", input);
  } catch (const std::exception& e) {
    fail(e.what());
  }

  const int status = convert("in.gif", "out.gif");
  const bool readable = signature_accepted(data, size);
  if (status != (readable ? 0 : 1)) fail("unexpected exit status");
  const char* info[] = {"talvinor", "--info=json", "in.gif", nullptr};
  if (talvinor::run(3, info) != status) fail("--info and the conversion disagree on the input");
  std::fflush(stdout);
  if (!readable) return 0;

  const Bytes out = talvinor::test::read_file("out.gif");
  const std::string problem = talvinor::test::check_plain_output(out, input);
  if (!problem.empty()) fail(problem);
  if (((out[10] >> 4) & 7) != ((data[10] >> 4) & 7)) fail("output color resolution differs");
  const Bytes pixels = check_with_giflib("out.gif", le16(data + 6), le16(data + 8));
  if (convert("out.gif", "again.gif") != 0) fail("the output does not convert again");
  if (talvinor::test::read_file("again.gif") != out) fail("converting the output again changes it");

  if (convert("in.gif", "compact.gif", {"-c"}) != 0) fail("the compact conversion fails");
  const Bytes compact = talvinor::test::read_file("compact.gif");
  const std::string compact_problem =
      talvinor::test::check_plain_output(compact, input, talvinor::test::kAnyTable);
  if (!compact_problem.empty()) fail("compact output: " + compact_problem);
  if ((compact[10] & 7) > (out[10] & 7)) fail("the compact table is longer than the designed one");
  Bytes colours, compact_colours;
  check_with_giflib("out.gif", le16(data + 6), le16(data + 8), &colours);
  const Bytes compact_pixels =
      check_with_giflib("compact.gif", le16(data + 6), le16(data + 8), &compact_colours);
  if (compact_colours != colours) fail("giflib reads other colours from the compact output");
  const auto table_end = static_cast<long>(13 + (std::size_t{3} << ((compact[10] & 7) + 1)));
  static_cast<void>(unlink("again.gif"));
  if (convert("compact.gif", "again.gif") != 0) fail("the compact output does not convert again");
  const Bytes again = talvinor::test::read_file("again.gif");
  if (compact[10] == out[10] && compact_pixels == pixels &&
      std::equal(compact.begin() + 13, compact.begin() + table_end, out.begin() + 13)) {
    if (again != out) fail("converting the compact output again differs from the designed output");
  } else {
    // The designed encoder writes the shorter table's narrower codes: the same picture remains.
    Bytes again_colours;
    check_with_giflib("again.gif", le16(data + 6), le16(data + 8), &again_colours);
    if (again.size() < static_cast<std::size_t>(table_end) || again[10] != compact[10] ||
        !std::equal(again.begin() + 13, again.begin() + table_end, compact.begin() + 13) ||
        again_colours != colours) {
      fail("converting the compact output again changes its table or colours");
    }
  }
  static_cast<void>(unlink("again.gif"));
  if (convert("compact.gif", "again.gif", {"-c"}) != 0) fail("the compact output does not compact");
  if (talvinor::test::read_file("again.gif") != compact) fail("compacting again changes the file");

  for (const char* frame : {static_cast<const char*>(nullptr), "1"}) {
    static_cast<void>(unlink("render.gif"));
    const int rendered = frame == nullptr ? convert("in.gif", "render.gif", {"-r"})
                                          : convert("in.gif", "render.gif", {"--frame", frame});
    if (rendered != 0) fail("render mode: unexpected exit status");
    check_with_giflib("render.gif", le16(data + 6), le16(data + 8));
    static_cast<void>(unlink("again.gif"));
    if (convert("render.gif", "again.gif") != 0) fail("render mode's output does not convert");
    if (talvinor::test::read_file("again.gif") != talvinor::test::read_file("render.gif")) {
      fail("converting render mode's output changes it");
    }
  }

  // The colour choices: each run gives one screen-sized image whose pixels lie inside the colours
  // it may use, and which converts again to the same bytes.
  struct ColourRun {
    std::vector<const char*> options;
    std::size_t colours;  // no pixel at or past this index
    bool compact;         // converted again with -c, which keeps a compact output as it is
  };
  const ColourRun colour_runs[] = {
      {{"-r", "--colors", "7", "--dither", "ordered"}, 7, false},
      {{"-r", "--palette", "web", "--background", "#102030"}, 216, false},
      {{"--colors", "2", "--dither", "none"}, 2, false},
      {{"-r", "-c", "--colors", "16"}, 16, true},
  };
  for (const ColourRun& run : colour_runs) {
    static_cast<void>(unlink("render.gif"));
    if (convert("in.gif", "render.gif", run.options) != 0) fail("colour choice: unexpected status");
    for (const std::uint8_t p : check_with_giflib("render.gif", le16(data + 6), le16(data + 8))) {
      if (p >= run.colours) fail("colour choice: a pixel past the colours asked for");
    }
    static_cast<void>(unlink("again.gif"));
    if (convert("render.gif", "again.gif", {run.compact ? "-c" : "-q"}) != 0) {
      fail("a colour choice's output does not convert");
    }
    if (talvinor::test::read_file("again.gif") != talvinor::test::read_file("render.gif")) {
      fail("converting a colour choice's output changes it");
    }
  }
  const bool has_pixels = le16(data + 6) != 0 && le16(data + 8) != 0;
  for (const char* filter : {"lanczos", "nearest"}) {
    static_cast<void>(unlink("display.gif"));
    const char* argv[] = {"talvinor", "--resize", "5x3",         "--filter",
                          filter,     "in.gif",   "display.gif", nullptr};
    const int resized = talvinor::run(7, argv);
    std::fflush(stdout);
    if (resized != (has_pixels ? 0 : 1)) fail("--resize: unexpected exit status");
    struct stat left {};
    if (resized != 0 && lstat("display.gif", &left) == 0) fail("a failed resize left its output");
    if (!has_pixels) continue;
    check_with_giflib("display.gif", 5, 3);
    static_cast<void>(unlink("again.gif"));
    if (convert("display.gif", "again.gif") != 0) fail("a resized output does not convert");
    if (talvinor::test::read_file("again.gif") != talvinor::test::read_file("display.gif")) {
      fail("converting a resized output changes it");
    }
  }
  return 0;
}
