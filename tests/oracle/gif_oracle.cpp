// gif_oracle: a test-only judge of talvinor's output, built on giflib.
//
//   gif_oracle check INPUT OUTPUT
//     Checks that OUTPUT is the plain GIF87a talvinor promises for INPUT (its
//     block layout and the codes of its image data are walked by the test kit's
//     check, tests/support/output_check.h, without giflib), then decodes OUTPUT
//     with giflib and compares every pixel with
//     the composite of INPUT as giflib decodes it: a zero canvas the size of
//     the logical screen, every
//     image painted in file order at its offset, clipped to the screen,
//     transparency, disposal and local color tables ignored, and each value
//     masked to the size of the input's global table.
//     Exit 0: match.  1: a mismatch (the reason and the first differing pixel
//     are printed).  2: giflib refuses INPUT, so only the layout of OUTPUT was
//     checked, and it is sound.
//
//   gif_oracle info INPUT
//     Prints, as one line of JSON, what giflib reads of INPUT's structure: the
//     screen, every image's descriptor and LZW code size and the graphic
//     control before it, comments and application extensions, the trailer.
//     tests/oracle/info_oracle.py compares it with talvinor --info=json.
//     Exit 0, or 2 when giflib cannot open INPUT at all.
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

#include "support/files.h"
#include "support/gif_bytes.h"
#include "support/output_check.h"

namespace {

using talvinor::test::le16;

constexpr int kMatch = 0;
constexpr int kMismatch = 1;
constexpr int kInputRefused = 2;
constexpr int kCannotRun = 3;

constexpr std::uint8_t kTableSizeBits = 0x07;  // screen packed byte, bits 2..0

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

// The start of a GIF as its own bytes say it, read without giflib.
struct Screen {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  int entries = 0;  // 2..256, from bits 2..0 of the packed byte, table or not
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
  screen.entries = 1 << ((head[10] & kTableSizeBits) + 1);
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
  why = talvinor::test::check_plain_output(talvinor::test::read_file(output),
                                           talvinor::test::read_file(input));
  if (!why.empty()) {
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

std::string hex(const GifByteType* bytes, std::size_t count) {
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// What giflib reads of a file's structure, as one JSON object: the screen, each image's
// descriptor, LZW code size and the graphic control before it, the comments and application
// extensions (their bytes in hex), and whether giflib reached the trailer. giflib stops at the
// first block it refuses; "error" then says why and the lists hold what came before.
int run_info(const char* path) {
  int error = 0;
  Gif gif(DGifOpenFileName(path, &error));
  if (!gif) {
    std::printf("{\"open_error\": \"%s\"}\n", giflib_error(error).c_str());
    return kInputRefused;
  }
  std::string images;
  std::string comments;
  std::string applications;
  std::string failure;
  int count = 0;
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  auto add = [](std::string& list, const std::string& item) {
    list += (list.empty() ? "" : ", ") + item;
  };
  bool trailer = false;
  while (failure.empty() && !trailer) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) break;
    if (type == TERMINATE_RECORD_TYPE) {
      trailer = true;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif.get()) == GIF_ERROR) break;
      const GifImageDesc& d = gif->Image;
      int code_size = 0;
      GifByteType* block = nullptr;
      if (DGifGetCode(gif.get(), &code_size, &block) == GIF_ERROR) break;
      while (block != nullptr) {
        if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) break;
      }
      if (block != nullptr) break;
      char item[320];
      std::snprintf(item, sizeof item,
                    "{\"left\": %d, \"top\": %d, \"width\": %d, \"height\": %d, "
                    "\"interlaced\": %s, \"local_table\": %d, \"lzw_code_size\": %d, "
                    "\"disposal\": %d, \"transparent\": %d, \"delay\": %d}",
                    d.Left, d.Top, d.Width, d.Height, d.Interlace ? "true" : "false",
                    d.ColorMap != nullptr ? d.ColorMap->ColorCount : 0, code_size,
                    control.DisposalMode, control.TransparentColor, control.DelayTime);
      add(images, item);
      ++count;
      control = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    } else if (type == EXTENSION_RECORD_TYPE) {
      int label = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &label, &block) == GIF_ERROR) break;
      std::string data;
      std::string first;
      int index = 0;
      while (block != nullptr) {
        const std::string part = hex(block + 1, block[0]);
        if (index == 0 && label == GRAPHICS_EXT_FUNC_CODE && block[0] == 4) {
          static_cast<void>(DGifExtensionToGCB(block[0], block + 1, &control));
        }
        if (index == 0) first = part;
        data += part;
        if (index == 1 && label == APPLICATION_EXT_FUNC_CODE)
          data = part;  // the sub-block after the name
        ++index;
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) break;
      }
      if (block != nullptr) break;
      const std::string after = std::to_string(count);
      if (label == COMMENT_EXT_FUNC_CODE) {
        add(comments, "{\"after_image\": " + after + ", \"hex\": \"" + data + "\"}");
      } else if (label == APPLICATION_EXT_FUNC_CODE) {
        add(applications, "{\"after_image\": " + after + ", \"name_hex\": \"" + first +
                              "\", \"second_hex\": \"" + (index > 1 ? data : "") + "\"}");
      }
    }
  }
  if (!trailer) failure = giflib_error(gif->Error);
  const ColorMapObject* global = gif->SColorMap;
  std::printf(
      "{\"width\": %d, \"height\": %d, \"global_table\": %d, \"background\": %d, "
      "\"images\": [%s], \"comments\": [%s], \"applications\": [%s], \"trailer\": %s, "
      "\"error\": \"%s\"}\n",
      gif->SWidth, gif->SHeight, global != nullptr ? global->ColorCount : 0, gif->SBackGroundColor,
      images.c_str(), comments.c_str(), applications.c_str(), trailer ? "true" : "false",
      failure.c_str());
  return kMatch;
}

void usage() {
  std::printf(
      "usage: gif_oracle check INPUT OUTPUT\n"
      "       gif_oracle expect OUTPUT indexes|rgb|rgba REFERENCE\n"
      "       gif_oracle info INPUT\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "check") == 0) return run_check(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "info") == 0) return run_info(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "expect") == 0)
    return run_expect(argv[2], argv[3], argv[4]);
  usage();
  return kCannotRun;
}
