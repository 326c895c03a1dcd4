// One whole conversion per input: the bytes become in.gif in a scratch directory of this process,
// the program turns it into out.gif exactly as from the command line, and then:
//  - the status is 0, or 1 exactly when the input's signature and screen cannot be read;
//  - no canvas file is left behind;
//  - a completed run's output is a plain GIF87a: the input's screen, a global table, one image
//    covering the screen, not interlaced, no extensions, the trailer and nothing after it, with
//    LZW data that holds exactly the screen's pixels and ends with the end code;
//  - converting that output again gives the same bytes (the decoder reads back exactly what the
//    encoder wrote), and, when giflib is built in, giflib reads it as one screen-sized image.
// A broken check aborts, so libFuzzer and the replay driver both report it as a crash.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/run.h"

#ifdef TALVINOR_FUZZ_GIFLIB
#include <gif_lib.h>
#endif

namespace {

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

std::string g_scratch;

void remove_scratch() {
  if (g_scratch.empty()) return;
  for (const char* name : {"in.gif", "out.gif", "again.gif"}) {
    static_cast<void>(unlink((g_scratch + "/" + name).c_str()));
  }
  static_cast<void>(rmdir(g_scratch.c_str()));
}

// The input itself is what libFuzzer or the replay driver keeps; the scratch files go.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "convert_fuzzer: %s\n", what);
  remove_scratch();
  std::abort();
}

// Made once per process, so that what a run leaves behind can be seen in a folder of its own.
void enter_scratch() {
  if (!g_scratch.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/talvinor-fuzz-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) fail("cannot make a scratch directory");
  g_scratch = name.data();
  if (chdir(g_scratch.c_str()) != 0) fail("cannot enter the scratch directory");
  std::atexit(remove_scratch);
  // The progress lines would drown the fuzzer's own report.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot silence standard output");
}

void write_file(const char* name, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, size, 1, f) != 1) || std::fclose(f) != 0) {
    fail("cannot write the input file");
  }
}

std::vector<std::uint8_t> read_file(const char* name) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) fail("cannot read back a file the program wrote");
  std::uint8_t chunk[65536];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(f);
  return bytes;
}

// Runs the program. A failed run leaves no file under the output's name, and no run leaves
// anything but its input and output in the folder.
int convert(const char* in, const char* out) {
  const char* argv[] = {"talvinor", in, out, nullptr};
  const int status = talvinor::run(3, argv);
  std::fflush(stdout);
  struct stat left {};
  if (status != 0 && lstat(out, &left) == 0) fail("a failed run left a file under the output's name");
  DIR* folder = opendir(".");
  if (folder == nullptr) fail("cannot list the scratch directory");
  for (const dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != "in.gif" && name != "out.gif" && name != "again.gif") {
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

std::uint16_t le16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

// Reads the output's LZW data as strictly as the format allows: a clear code first, no code above
// the table, exactly width x height pixels, then the end code at the width a decoder reads it,
// only zero bits after it and no further data byte. Only string lengths are followed: the
// pixels themselves are checked by converting the output again.
void check_lzw_strictly(const std::vector<std::uint8_t>& data, std::uint8_t min_code_size,
                        std::uint64_t pixels_wanted) {
  const std::uint32_t clear = 1u << min_code_size;
  const std::uint32_t end = clear + 1;
  std::vector<std::uint32_t> length(4096, 1);  // pixels of each code's string; roots are 1
  const std::uint64_t bits = std::uint64_t{data.size()} * 8;
  std::uint64_t bit = 0;
  auto read = [&](std::uint32_t width) {
    if (bit + width > bits) fail("output LZW data ends before its end code");
    std::uint32_t code = 0;
    for (std::uint32_t i = 0; i < width; ++i, ++bit) {
      code |= std::uint32_t{(data[bit >> 3] >> (bit & 7)) & 1u} << i;
    }
    return code;
  };
  std::uint32_t width = min_code_size + 1u;
  std::uint32_t next = clear + 2;
  std::int64_t previous = -1;  // none right after a clear code
  std::uint64_t pixels = 0;
  if (read(width) != clear) fail("output LZW data does not start with a clear code");
  for (;;) {
    const std::uint32_t code = read(width);
    if (code == end) break;
    if (code == clear) {
      width = min_code_size + 1u;
      next = clear + 2;
      previous = -1;
      continue;
    }
    std::uint32_t len = 0;
    if (code < clear) {
      len = 1;
    } else if (previous >= 0 && code > end && code < next) {
      len = length[code];
    } else if (previous >= 0 && code == next && next < 4096) {
      len = length[static_cast<std::size_t>(previous)] + 1;
    } else {
      fail("output LZW data has a code above its table");
    }
    pixels += len;
    if (pixels > pixels_wanted) fail("output LZW data holds more pixels than the screen");
    if (previous >= 0 && next < 4096) {
      length[next] = length[static_cast<std::size_t>(previous)] + 1;
      ++next;
      if (next == (1u << width) && width < 12) ++width;
    }
    previous = code;
  }
  if (pixels != pixels_wanted) fail("output LZW data holds fewer pixels than the screen");
  if ((bit + 7) / 8 != data.size()) fail("output LZW data has bytes after its end code");
  for (; bit < bits; ++bit) {
    if (((data[bit >> 3] >> (bit & 7)) & 1u) != 0)
      fail("output LZW data has bits after its end code");
  }
}

// The layout every completed run must write.
void check_plain_gif87a(const std::vector<std::uint8_t>& out, const std::uint8_t* in) {
  const std::size_t n = out.size();
  if (n < 13 || std::memcmp(out.data(), "GIF87a", 6) != 0)
    fail("output lacks the GIF87a signature");
  if (std::memcmp(out.data() + 6, in + 6, 4) != 0) fail("output screen differs from the input's");
  const std::uint8_t packed = out[10];
  if ((packed & 0x80) == 0) fail("output has no global color table");
  if (((packed >> 4) & 7) != ((in[10] >> 4) & 7)) fail("output color resolution differs");
  std::size_t at = 13 + 3 * (std::size_t{2} << (packed & 7));
  if ((packed & 7) != (in[10] & 7)) fail("output table size differs from the input's");
  if (at + 11 > n || out[at] != ',') fail("output does not go on with one image descriptor");
  const std::uint8_t* desc = out.data() + at + 1;
  if (le16(desc) != 0 || le16(desc + 2) != 0 || std::memcmp(desc + 4, in + 6, 4) != 0) {
    fail("output image does not cover the screen");
  }
  if ((desc[8] & 0xC0) != 0) fail("output image is interlaced or has a local table");
  const std::uint8_t min_code_size = out[at + 10];
  if (min_code_size < 2 || min_code_size > 8) fail("output minimum code size out of range");
  at += 11;
  std::vector<std::uint8_t> data;
  for (;;) {
    if (at >= n) fail("output image data runs off the end");
    const std::uint8_t len = out[at++];
    if (len == 0) break;
    if (at + len > n) fail("output image data runs off the end");
    data.insert(data.end(), out.begin() + static_cast<std::ptrdiff_t>(at),
                out.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  }
  if (at + 1 != n || out[at] != ';')
    fail("output does not end with the trailer right after the image");
  check_lzw_strictly(data, min_code_size, std::uint64_t{le16(in + 6)} * le16(in + 8));
}

#ifdef TALVINOR_FUZZ_GIFLIB
void check_with_giflib(const char* name, std::uint16_t width, std::uint16_t height) {
  if (width == 0 || height == 0) return;  // giflib refuses to allocate an empty raster
  int error = 0;
  GifFileType* gif = DGifOpenFileName(name, &error);
  if (gif == nullptr) fail("giflib cannot open the output");
  const int slurped = DGifSlurp(gif);
  const bool good = slurped == GIF_OK && gif->ImageCount == 1 && gif->SWidth == width &&
                    gif->SHeight == height && gif->SavedImages[0].ImageDesc.Width == width &&
                    gif->SavedImages[0].ImageDesc.Height == height &&
                    gif->SavedImages[0].ExtensionBlockCount == 0 && gif->ExtensionBlockCount == 0;
  DGifCloseFile(gif, &error);
  if (!good) fail("giflib does not read the output as one screen-sized image");
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 10) {
    const std::uint64_t pixels = std::uint64_t{le16(data + 6)} * le16(data + 8);
    if (pixels > max_screen_pixels()) return 0;
  }
  enter_scratch();
  static_cast<void>(unlink("out.gif"));
  static_cast<void>(unlink("again.gif"));
  write_file("in.gif", data, size);

  const int status = convert("in.gif", "out.gif");
  const bool readable = signature_accepted(data, size);
  if (status != (readable ? 0 : 1)) fail("unexpected exit status");
  if (!readable) return 0;

  const std::vector<std::uint8_t> out = read_file("out.gif");
  check_plain_gif87a(out, data);
#ifdef TALVINOR_FUZZ_GIFLIB
  check_with_giflib("out.gif", le16(data + 6), le16(data + 8));
#endif
  if (convert("out.gif", "again.gif") != 0) fail("the output does not convert again");
  if (read_file("again.gif") != out) fail("converting the output again changes it");
  return 0;
}
