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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/gif_bytes.h"
#include "support/giflib_image.h"
#include "support/output_check.h"

namespace {

using talvinor::test::Bytes;
using talvinor::test::GiflibColor;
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

// Reads OUTPUT's single image row by row through giflib and hands each row and the output's
// table to `judge`. Rows are held one at a time so that a huge screen costs one row of memory.
template <typename Judge>
bool decode_rows(const char* path, std::string& why, Judge judge) {
  talvinor::test::GiflibScreen screen;
  const std::string refused = talvinor::test::giflib_each_row(
      path, screen, [&](int y, const Bytes& row) { judge(y, row, screen.global_colors); });
  if (!refused.empty()) {
    why = "the output: " + refused;
    return false;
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

  const talvinor::test::GiflibGif gif = talvinor::test::giflib_decode_file(input);
  if (!gif.refused.empty()) {
    std::printf(
        "giflib refuses the input (%s, after %zu images); only the output's layout was "
        "checked, and it is sound\n",
        gif.refused.c_str(), gif.images.size());
    return kInputRefused;
  }

  const std::uint8_t mask = static_cast<std::uint8_t>(in.entries - 1);
  const long screen_width = in.width;
  const int images = static_cast<int>(gif.images.size());
  std::vector<std::uint8_t> want(static_cast<std::size_t>(in.width));
  std::vector<int> painter(
      static_cast<std::size_t>(in.width));  // image that set each pixel, -1 none
  Difference diff;

  bool decoded =
      decode_rows(output, why, [&](int y, const Bytes& got, const std::vector<GiflibColor>&) {
        std::fill(want.begin(), want.end(), 0);
        std::fill(painter.begin(), painter.end(), -1);
        for (int k = 0; k < images; ++k) {
          const talvinor::test::GiflibImage& d = gif.images[static_cast<std::size_t>(k)];
          // Positions and sizes are 16-bit on the wire; their sums are taken wide.
          long iy = static_cast<long>(y) - d.top;
          if (iy < 0 || iy >= d.height || d.indices.empty()) continue;
          const std::uint8_t* src = d.indices.data() + iy * d.width;
          for (long ix = 0; ix < d.width; ++ix) {
            long sx = d.left + ix;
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
      output, why, [&](int y, const Bytes& got, const std::vector<GiflibColor>& colors) {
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
          if (static_cast<std::size_t>(index) >= colors.size()) {
            note(diff, static_cast<int>(x), y, [&] {
              return "output index " + std::to_string(index) + " lies beyond its " +
                     std::to_string(colors.size()) + "-entry table";
            });
            continue;
          }
          const GiflibColor& c = colors[static_cast<std::size_t>(index)];
          if (c.red != r[0] || c.green != r[1] || c.blue != r[2]) {
            note(diff, static_cast<int>(x), y, [&] {
              char text[96];
              std::snprintf(text, sizeof text,
                            "output index %d = #%02x%02x%02x, reference #%02x%02x%02x", index,
                            c.red, c.green, c.blue, r[0], r[1], r[2]);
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

std::string hex(const Bytes& bytes) {
  std::string text;
  char pair[3];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// What giflib reads of a file's structure, as one JSON object: the screen, each image's
// descriptor, LZW code size and the graphic control before it, the comments and application
// extensions (their bytes in hex), and whether giflib reached the trailer. giflib stops at the
// first block it refuses; "error" then says why and the lists hold what came before.
int run_info(const char* path) {
  const talvinor::test::GiflibStructure gif = talvinor::test::giflib_structure(path);
  if (!gif.open_error.empty()) {
    std::printf("{\"open_error\": \"%s\"}\n", gif.open_error.c_str());
    return kInputRefused;
  }
  std::string images;
  for (const auto& image : gif.images) {
    char item[320];
    std::snprintf(item, sizeof item,
                  "{\"left\": %u, \"top\": %u, \"width\": %u, \"height\": %u, "
                  "\"interlaced\": %s, \"local_table\": %d, \"lzw_code_size\": %d, "
                  "\"disposal\": %d, \"transparent\": %d, \"delay\": %d}",
                  unsigned{image.left}, unsigned{image.top}, unsigned{image.width},
                  unsigned{image.height}, image.interlaced ? "true" : "false", image.local_count,
                  image.code_size, image.disposal, image.transparent, image.delay);
    images += (images.empty() ? "" : ", ") + std::string(item);
  }
  std::string comments;
  for (const auto& comment : gif.comments) {
    comments += (comments.empty() ? "" : ", ") + std::string("{\"after_image\": ") +
                std::to_string(comment.after_image) + ", \"hex\": \"" + hex(comment.first) + "\"}";
  }
  std::string applications;
  for (const auto& app : gif.applications) {
    applications += (applications.empty() ? "" : ", ") + std::string("{\"after_image\": ") +
                    std::to_string(app.after_image) + ", \"name_hex\": \"" + hex(app.first) +
                    "\", \"second_hex\": \"" + hex(app.rest) + "\"}";
  }
  std::printf(
      "{\"width\": %u, \"height\": %u, \"global_table\": %d, \"background\": %d, "
      "\"images\": [%s], \"comments\": [%s], \"applications\": [%s], \"trailer\": %s, "
      "\"error\": \"%s\"}\n",
      unsigned{gif.width}, unsigned{gif.height}, gif.global_count, gif.background, images.c_str(),
      comments.c_str(), applications.c_str(), gif.refused.empty() ? "true" : "false",
      gif.refused.c_str());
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
