// gif_oracle: a test-only judge of talvinor's output, built on giflib.
//
//   gif_oracle check INPUT OUTPUT
//     Checks that OUTPUT is the plain GIF87a talvinor promises for INPUT (its
//     block layout and the codes of its image data are walked here, without
//     giflib), then decodes OUTPUT with giflib and compares every pixel with
//     the composite of INPUT as giflib decodes it: a zero canvas the size of
//     the logical screen, every
//     image painted in file order at its offset, clipped to the screen,
//     transparency, disposal and local color tables ignored, and each value
//     masked to the size of the input's global table.
//     Exit 0: match.  1: a mismatch (the reason and the first differing pixel
//     are printed).  2: giflib refuses INPUT, so only the layout of OUTPUT was
//     checked, and it is sound.
//
//   gif_oracle expect OUTPUT FORMAT REFERENCE
//     Compares OUTPUT's pixels with a reference picture of the whole screen, as
//     the public suites ship them. FORMAT is one of
//       indexes  one byte per pixel: the color index itself;
//       rgb      three bytes per pixel: the color of the index in OUTPUT's table;
//       rgba     four bytes per pixel: as rgb where alpha is not 0; where alpha
//                is 0 (nothing painted there) the index must be 0, which is what
//                an uncovered pixel of the canvas holds.
//     Exit 0: match.  1: mismatch.
//
// Exit 3 means the oracle itself could not run (bad arguments, unreadable file).

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMatch = 0;
constexpr int kMismatch = 1;
constexpr int kInputRefused = 2;
constexpr int kCannotRun = 3;

constexpr std::uint8_t kImageSeparator = 0x2C;
constexpr std::uint8_t kExtensionIntroducer = 0x21;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kGlobalTableFlag = 0x80;  // screen packed byte, bit 7
constexpr std::uint8_t kLocalTableFlag = 0x80;   // image packed byte, bit 7
constexpr std::uint8_t kInterlaceFlag = 0x40;    // image packed byte, bit 6
constexpr std::uint8_t kTableSizeBits = 0x07;    // bits 2..0 of either packed byte

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct GifCloser {
  void operator()(GifFileType* g) const {
    int error = 0;
    static_cast<void>(DGifCloseFile(g, &error));  // a read-only handle: nothing to lose
  }
};
using Gif = std::unique_ptr<GifFileType, GifCloser>;

std::string giflib_error(int code) {
  const char* text = GifErrorString(code);
  if (code == 0) return "no reason given";
  return text ? std::string(text) : "giflib error " + std::to_string(code);
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The start of a GIF as its own bytes say it, read without giflib so that an
// input giflib refuses still tells the layout check what the output must carry.
struct Screen {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t packed = 0;
  bool has_table = false;
  int entries = 0;                  // 2..256, from bits 2..0 of the packed byte, table or not
  std::vector<std::uint8_t> table;  // entries * 3 bytes when has_table, else empty
  std::size_t table_read = 0;       // bytes of the table present in the file; short when it is cut
};

bool read_screen(const char* path, Screen& screen, std::string& why) {
  File f(std::fopen(path, "rb"));
  if (!f) {
    why = std::string("cannot open ") + path;
    return false;
  }
  std::uint8_t head[13];
  if (std::fread(head, 1, sizeof head, f.get()) != sizeof head) {
    why = std::string(path) + " is shorter than a signature and screen descriptor";
    return false;
  }
  screen.width = le16(head + 6);
  screen.height = le16(head + 8);
  screen.packed = head[10];
  screen.has_table = (screen.packed & kGlobalTableFlag) != 0;
  screen.entries = 1 << ((screen.packed & kTableSizeBits) + 1);
  if (screen.has_table) {
    // A table cut short is not a refusal: the converter keeps what it read,
    // and the layout check knows which bytes were there.
    screen.table.assign(static_cast<std::size_t>(screen.entries) * 3, 0);
    screen.table_read = std::fread(screen.table.data(), 1, screen.table.size(), f.get());
  }
  return true;
}

// Walks the codes of OUTPUT's image data as a decoder meets them, keeping
// only string lengths: the data must open with a clear code, use no code
// above the next free entry, hold exactly `pixels` pixels, then the end
// code, and nothing after the byte that ends it. giflib stops reading once
// it has all the pixels, so without this a lost or garbled end code, or
// stray codes behind the last pixel, would pass unseen.
bool check_codes(const std::vector<std::uint8_t>& data, int min_code_size, std::uint64_t pixels,
                 std::string& why) {
  const int clear = 1 << min_code_size;
  const int end = clear + 1;
  int width = min_code_size + 1;
  int next = clear + 2;
  int prev = -1;  // -1 right after a clear code: the next code must be a root
  std::vector<std::uint32_t> length(4096, 1);
  std::uint64_t seen = 0;
  std::size_t bit = 0;
  const std::size_t bits = data.size() * 8;
  for (long index = 0;; ++index) {
    if (bits - bit < static_cast<std::size_t>(width)) {
      why = "output image data ends without an end code, after " + std::to_string(seen) + " of " +
            std::to_string(pixels) + " pixels: " + std::to_string(bits - bit) +
            " bits are left where a " + std::to_string(width) + "-bit code is due";
      return false;
    }
    int code = 0;
    for (int k = 0; k < width; ++k, ++bit) {
      code |= ((data[bit / 8] >> (bit % 8)) & 1) << k;
    }
    if (index == 0 && code != clear) {
      why = "output image data does not begin with a clear code";
      return false;
    }
    if (code == clear) {
      width = min_code_size + 1;
      next = clear + 2;
      prev = -1;
      continue;
    }
    if (code == end) break;
    std::uint32_t n = 0;
    if (prev < 0) {
      if (code > clear) {
        why = "output code " + std::to_string(code) + " right after a clear code is no root";
        return false;
      }
      n = 1;
    } else {
      if (code > next) {
        why = "output code " + std::to_string(code) + " lies above the next free entry " +
              std::to_string(next);
        return false;
      }
      n = code == next ? length[static_cast<std::size_t>(prev)] + 1
                       : length[static_cast<std::size_t>(code)];
      if (next < 4096) {
        length[static_cast<std::size_t>(next)] = length[static_cast<std::size_t>(prev)] + 1;
        ++next;
        if (next == (1 << width) && width < 12) ++width;
      }
    }
    prev = code;
    seen += n;
    if (seen > pixels) {
      why = "output image data holds more than the " + std::to_string(pixels) +
            " pixels of the screen";
      return false;
    }
  }
  if (seen != pixels) {
    why = "output image data holds " + std::to_string(seen) + " pixels, the screen " +
          std::to_string(pixels);
    return false;
  }
  std::size_t used = (bit + 7) / 8;
  if (used != data.size()) {
    why =
        "output image data has " + std::to_string(data.size() - used) + " bytes after its end code";
    return false;
  }
  return true;
}

// Walks OUTPUT's blocks and holds them to the one layout talvinor writes:
// signature, screen, global table, one full-screen plain image, trailer, end.
bool check_layout(const char* path, const Screen& in, std::string& why) {
  File f(std::fopen(path, "rb"));
  if (!f) {
    why = std::string("cannot open ") + path;
    return false;
  }
  std::FILE* s = f.get();
  long offset = 0;
  auto read = [&](std::uint8_t* to, std::size_t n) {
    std::size_t got = std::fread(to, 1, n, s);
    offset += static_cast<long>(got);
    return got == n;
  };

  std::uint8_t head[13];
  if (!read(head, sizeof head)) {
    why = "output is shorter than a signature and screen descriptor";
    return false;
  }
  if (std::memcmp(head, "GIF87a", 6) != 0) {
    why = "output signature is \"" + std::string(reinterpret_cast<char*>(head), 6) +
          "\", not \"GIF87a\"";
    return false;
  }
  std::uint16_t width = le16(head + 6);
  std::uint16_t height = le16(head + 8);
  if (width != in.width || height != in.height) {
    why = "output screen is " + std::to_string(width) + "x" + std::to_string(height) +
          ", input screen is " + std::to_string(in.width) + "x" + std::to_string(in.height);
    return false;
  }
  std::uint8_t packed = head[10];
  if ((packed & kGlobalTableFlag) == 0) {
    why = "output has no global color table";
    return false;
  }
  int entries = 1 << ((packed & kTableSizeBits) + 1);
  if (entries != in.entries) {
    why = "output global table has " + std::to_string(entries) + " entries, input declares " +
          std::to_string(in.entries);
    return false;
  }
  std::vector<std::uint8_t> table(static_cast<std::size_t>(entries) * 3);
  if (!read(table.data(), table.size())) {
    why = "output ends inside its global color table";
    return false;
  }
  // Entries the input holds whole are copied; a cut-off input table leaves
  // the rest zero, except that the bytes of a last, partial entry may be kept.
  const std::size_t whole = in.table_read / 3 * 3;
  for (std::size_t i = 0; i < table.size(); ++i) {
    bool ok = i < whole           ? table[i] == in.table[i]
              : i < in.table_read ? table[i] == in.table[i] || table[i] == 0
                                  : table[i] == 0;
    if (!ok) {
      why = "output global table entry " + std::to_string(i / 3) + " differs from " +
            (!in.has_table       ? "all zero (input has no global table)"
             : i < in.table_read ? "the input's"
                                 : "zero (input's table ends before it)");
      return false;
    }
  }

  std::uint8_t introducer = 0;
  if (!read(&introducer, 1)) {
    why = "output ends before its image";
    return false;
  }
  if (introducer == kExtensionIntroducer) {
    why = "output has an extension block at offset " + std::to_string(offset - 1);
    return false;
  }
  if (introducer != kImageSeparator) {
    why = "output has byte " + std::to_string(introducer) + " at offset " +
          std::to_string(offset - 1) + " where its image separator belongs";
    return false;
  }
  std::uint8_t desc[9];
  if (!read(desc, sizeof desc)) {
    why = "output ends inside its image descriptor";
    return false;
  }
  if (le16(desc) != 0 || le16(desc + 2) != 0 || le16(desc + 4) != width ||
      le16(desc + 6) != height) {
    why = "output image is " + std::to_string(le16(desc + 4)) + "x" +
          std::to_string(le16(desc + 6)) + " at " + std::to_string(le16(desc)) + "," +
          std::to_string(le16(desc + 2)) + ", not the whole screen at 0,0";
    return false;
  }
  if ((desc[8] & kLocalTableFlag) != 0) {
    why = "output image has a local color table";
    return false;
  }
  if ((desc[8] & kInterlaceFlag) != 0) {
    why = "output image is interlaced";
    return false;
  }
  std::uint8_t min_code_size = 0;
  if (!read(&min_code_size, 1) || min_code_size < 2 || min_code_size > 8) {
    why = "output LZW minimum code size is missing or outside 2..8";
    return false;
  }
  std::vector<std::uint8_t> data;
  std::uint8_t sub_block[255];
  for (;;) {
    std::uint8_t n = 0;
    if (!read(&n, 1)) {
      why = "output ends inside its image data (no block terminator)";
      return false;
    }
    if (n == 0) break;
    if (!read(sub_block, n)) {
      why = "output ends inside an image data sub-block";
      return false;
    }
    data.insert(data.end(), sub_block, sub_block + n);
  }
  if (!check_codes(data, min_code_size, std::uint64_t{width} * height, why)) return false;
  std::uint8_t last = 0;
  if (!read(&last, 1)) {
    why = "output has no trailer";
    return false;
  }
  if (last != kTrailer) {
    why = "output has byte " + std::to_string(last) + " at offset " + std::to_string(offset - 1) +
          " after its image, not the trailer";
    return false;
  }
  long after = 0;
  while (std::fgetc(s) != EOF) ++after;
  if (after != 0) {
    why = "output has " + std::to_string(after) + " bytes after its trailer";
    return false;
  }
  return true;
}

// Reads OUTPUT's single image row by row through giflib and hands each row to
// `judge`, which says whether to go on. Rows are held one at a time so that a
// huge screen costs one row of memory.
template <typename Judge>
bool decode_rows(const char* path, std::string& why, Judge judge) {
  int error = 0;
  Gif gif(DGifOpenFileName(path, &error));
  if (!gif) {
    why = "giflib cannot open the output: " + giflib_error(error);
    return false;
  }
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type != IMAGE_DESC_RECORD_TYPE ||
      DGifGetImageDesc(gif.get()) == GIF_ERROR) {
    why = "giflib finds no image in the output: " + giflib_error(gif->Error);
    return false;
  }
  const int width = gif->SWidth;
  const int height = gif->SHeight;
  std::vector<GifPixelType> row(static_cast<std::size_t>(width));
  // giflib cannot read a line of no pixels; an empty screen has nothing to compare.
  if (width > 0) {
    for (int y = 0; y < height; ++y) {
      if (DGifGetLine(gif.get(), row.data(), width) == GIF_ERROR) {
        why = "giflib fails on output row " + std::to_string(y) + ": " + giflib_error(gif->Error);
        return false;
      }
      if (!judge(y, row, gif->SColorMap)) return false;
    }
  }
  if (width > 0 && height > 0) {
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type != TERMINATE_RECORD_TYPE) {
      why = "giflib finds more than one image, or no trailer, in the output";
      return false;
    }
  }
  return true;
}

struct Difference {
  long count = 0;
  int x = -1;
  int y = -1;
  std::string first;
};

// Counts a differing pixel; only the first is described, so that a picture
// that differs everywhere costs no more than one message.
template <typename Describe>
void note(Difference& d, int x, int y, Describe what) {
  if (d.count++ == 0) {
    d.x = x;
    d.y = y;
    d.first = what();
  }
}

std::string describe(const Difference& d, long total) {
  return std::to_string(d.count) + " of " + std::to_string(total) + " pixels differ; first at (" +
         std::to_string(d.x) + "," + std::to_string(d.y) + "): " + d.first;
}

int run_check(const char* input, const char* output) {
  Screen in;
  std::string why;
  if (!read_screen(input, in, why)) {
    std::printf("cannot judge: %s\n", why.c_str());
    return kCannotRun;
  }
  if (!check_layout(output, in, why)) {
    std::printf("FAIL layout: %s\n", why.c_str());
    return kMismatch;
  }

  int error = 0;
  Gif gif(DGifOpenFileName(input, &error));
  if (!gif) {
    std::printf(
        "giflib refuses the input (%s); only the output's layout was checked, and it is sound\n",
        giflib_error(error).c_str());
    return kInputRefused;
  }
  // giflib 5.2 calls a stream without images an error once it has read it
  // all; that input is sound and its composite is the zero canvas.
  if (DGifSlurp(gif.get()) == GIF_ERROR &&
      !(gif->Error == D_GIF_ERR_NO_IMAG_DSCR && gif->ImageCount == 0)) {
    // DGifSlurp turns down an image with a zero dimension without an error code.
    std::string reason = giflib_error(gif->Error);
    if (gif->Error == 0 && gif->ImageCount > 0) {
      const GifImageDesc& last = gif->SavedImages[gif->ImageCount - 1].ImageDesc;
      if (last.Width <= 0 || last.Height <= 0) reason = "an image has a zero dimension";
    }
    std::printf(
        "giflib refuses the input (%s, after %d images); only the output's layout was "
        "checked, and it is sound\n",
        reason.c_str(), gif->ImageCount);
    return kInputRefused;
  }
  // giflib 5 hands back the rows of an interlaced image in their screen order
  // (DGifSlurp reads the four passes into their rows); giflib 4 did not.
  static_assert(GIFLIB_MAJOR >= 5, "DGifSlurp of this giflib does not de-interlace");

  const std::uint8_t mask = static_cast<std::uint8_t>(in.entries - 1);
  const long screen_width = in.width;
  const int images = gif->ImageCount;
  std::vector<std::uint8_t> want(static_cast<std::size_t>(in.width));
  std::vector<int> painter(
      static_cast<std::size_t>(in.width));  // image that set each pixel, -1 none
  Difference diff;

  bool decoded = decode_rows(
      output, why, [&](int y, const std::vector<GifPixelType>& got, const ColorMapObject*) {
        std::fill(want.begin(), want.end(), 0);
        std::fill(painter.begin(), painter.end(), -1);
        for (int k = 0; k < images; ++k) {
          const SavedImage& image = gif->SavedImages[k];
          const GifImageDesc& d = image.ImageDesc;
          // Positions and sizes are 16-bit on the wire; their sums are taken wide.
          long iy = static_cast<long>(y) - d.Top;
          if (iy < 0 || iy >= d.Height || image.RasterBits == nullptr) continue;
          const GifByteType* src = image.RasterBits + iy * d.Width;
          for (long ix = 0; ix < d.Width; ++ix) {
            long sx = d.Left + ix;
            if (sx >= screen_width) break;
            want[static_cast<std::size_t>(sx)] = static_cast<std::uint8_t>(src[ix] & mask);
            painter[static_cast<std::size_t>(sx)] = k;
          }
        }
        for (std::size_t x = 0; x < want.size(); ++x) {
          if (got[x] == want[x]) continue;
          note(diff, static_cast<int>(x), y, [&] {
            std::string from = painter[x] < 0
                                   ? std::string("no input image covers it")
                                   : "from input image #" + std::to_string(painter[x] + 1) +
                                         " of " + std::to_string(images);
            return "output " + std::to_string(got[x]) + ", expected " + std::to_string(want[x]) +
                   " (" + from + ")";
          });
        }
        return true;
      });
  if (!decoded) {
    std::printf("FAIL decode: %s\n", why.c_str());
    return kMismatch;
  }
  if (diff.count != 0) {
    std::printf("FAIL pixels: %s\n", describe(diff, screen_width * in.height).c_str());
    return kMismatch;
  }
  std::printf("ok: %ux%u, %d input images, %d-entry table\n", in.width, in.height, images,
              in.entries);
  return kMatch;
}

int run_expect(const char* output, const std::string& format, const char* reference) {
  int per_pixel = format == "indexes" ? 1 : format == "rgb" ? 3 : format == "rgba" ? 4 : 0;
  if (per_pixel == 0) {
    std::printf("unknown reference format %s (indexes, rgb or rgba)\n", format.c_str());
    return kCannotRun;
  }
  Screen out;
  std::string why;
  if (!read_screen(output, out, why)) {
    std::printf("FAIL: %s\n", why.c_str());
    return kMismatch;
  }
  File ref(std::fopen(reference, "rb"));
  if (!ref) {
    std::printf("cannot open reference %s\n", reference);
    return kCannotRun;
  }
  std::vector<std::uint8_t> pixels;
  for (int c; (c = std::fgetc(ref.get())) != EOF;) pixels.push_back(static_cast<std::uint8_t>(c));
  const std::size_t need =
      std::size_t{out.width} * out.height * static_cast<std::size_t>(per_pixel);
  if (pixels.size() != need) {
    std::printf("FAIL: reference holds %zu bytes, a %ux%u screen in %s needs %zu\n", pixels.size(),
                out.width, out.height, format.c_str(), need);
    return kMismatch;
  }

  Difference diff;
  bool decoded = decode_rows(
      output, why, [&](int y, const std::vector<GifPixelType>& got, const ColorMapObject* map) {
        for (std::size_t x = 0; x < got.size(); ++x) {
          const std::uint8_t* r = pixels.data() + (static_cast<std::size_t>(y) * out.width + x) *
                                                      static_cast<std::size_t>(per_pixel);
          int index = got[x];
          if (per_pixel == 1) {
            if (index != r[0]) {
              note(diff, static_cast<int>(x), y, [&] {
                return "output index " + std::to_string(index) + ", reference " +
                       std::to_string(r[0]);
              });
            }
            continue;
          }
          if (per_pixel == 4 && r[3] == 0) {
            if (index != 0) {
              note(diff, static_cast<int>(x), y, [&] {
                return "reference leaves it unpainted, output has index " + std::to_string(index);
              });
            }
            continue;
          }
          if (index >= map->ColorCount) {
            note(diff, static_cast<int>(x), y, [&] {
              return "output index " + std::to_string(index) + " lies beyond its " +
                     std::to_string(map->ColorCount) + "-entry table";
            });
            continue;
          }
          const GifColorType& c = map->Colors[index];
          if (c.Red != r[0] || c.Green != r[1] || c.Blue != r[2]) {
            note(diff, static_cast<int>(x), y, [&] {
              char text[96];
              std::snprintf(text, sizeof text,
                            "output index %d = #%02x%02x%02x, reference #%02x%02x%02x", index,
                            c.Red, c.Green, c.Blue, r[0], r[1], r[2]);
              return std::string(text);
            });
          }
        }
        return true;
      });
  if (!decoded) {
    std::printf("FAIL decode: %s\n", why.c_str());
    return kMismatch;
  }
  if (diff.count != 0) {
    std::printf("FAIL pixels: %s\n", describe(diff, long{out.width} * out.height).c_str());
    return kMismatch;
  }
  std::printf("ok: %ux%u matches %s reference\n", out.width, out.height, format.c_str());
  return kMatch;
}

void usage() {
  std::printf(
      "usage: gif_oracle check INPUT OUTPUT\n"
      "       gif_oracle expect OUTPUT indexes|rgb|rgba REFERENCE\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "check") == 0) return run_check(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "expect") == 0)
    return run_expect(argv[2], argv[3], argv[4]);
  usage();
  return kCannotRun;
}
