// The designed encoder on its own, without the process, the canvas file or the decoder around
// it: for measuring a change to the encoder on a shared machine, where whole runs drift.
//
//   talvinor_bench_encoder CANVAS.gif [ROUNDS]
//
// CANVAS.gif is a GIF whose first image covers its screen (the output of a run, say). giflib
// decodes it into memory once; gif_write_image then encodes it ROUNDS times (default 7) into
// /dev/null through a row source over that memory, and the best and median time per pixel are
// printed. Built with the whole tree (TALVINOR_BENCH=ON), since it links the program's library.

#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "encode/image_writer.h"
#include "encode/row_source.h"
#include "gif/gif_file.h"
#include "gif/screen_writer.h"

namespace {

class MemoryRows : public talvinor::RowSource {
 public:
  MemoryRows(const GifByteType* pixels, int width) : pixels_(pixels), width_(width) {}
  void begin_row(std::uint16_t) override {}
  const std::uint8_t* row(std::uint16_t y) override {
    return pixels_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
  }

 private:
  const GifByteType* pixels_;
  int width_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: talvinor_bench_encoder CANVAS.gif [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 7;
  int err = 0;
  GifFileType* in = DGifOpenFileName(argv[1], &err);
  if (in == nullptr || DGifSlurp(in) != GIF_OK || in->ImageCount < 1 || rounds < 1) {
    std::fprintf(stderr, "talvinor_bench_encoder: %s: cannot read a first image\n", argv[1]);
    return 1;
  }
  const SavedImage& image = in->SavedImages[0];
  const int width = in->SWidth;
  const int height = in->SHeight;
  if (image.ImageDesc.Left != 0 || image.ImageDesc.Top != 0 || image.ImageDesc.Width != width ||
      image.ImageDesc.Height != height) {
    std::fprintf(stderr, "talvinor_bench_encoder: %s: the first image is not the screen\n",
                 argv[1]);
    return 1;
  }
  const int colours = in->SColorMap != nullptr ? in->SColorMap->ColorCount : 256;
  std::vector<double> seconds;
  for (int round = 0; round < rounds; ++round) {
    talvinor::GifWriter* out = talvinor::gif_open_writer(std::fopen("/dev/null", "wb"));
    if (out == nullptr) return 1;
    std::uint8_t palette[768] = {};
    talvinor::gif_write_screen(out, static_cast<std::uint16_t>(width),
                               static_cast<std::uint16_t>(height),
                               static_cast<std::int16_t>(colours), palette, 8);
    MemoryRows rows(image.RasterBits, width);
    const auto start = std::chrono::steady_clock::now();
    const int result = talvinor::gif_write_image(out, static_cast<std::uint16_t>(width),
                                                 static_cast<std::uint16_t>(height), 0, 0, rows);
    const auto stop = std::chrono::steady_clock::now();
    talvinor::gif_close(out);
    if (result != 0) return 1;
    seconds.push_back(std::chrono::duration<double>(stop - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  const double pixels = static_cast<double>(width) * height;
  std::printf("%s: %d x %d, best %.2f ns a pixel, median %.2f\n", argv[1], width, height,
              seconds.front() * 1e9 / pixels, seconds[seconds.size() / 2] * 1e9 / pixels);
  DGifCloseFile(in, &err);
  return 0;
}
