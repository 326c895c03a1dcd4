// Writes a tree of GIF files for the batch test: many small ones of every shape the block walk
// meets (several images, offsets, local tables, interlaced images, extensions) and a few large
// screens of noise. The same arguments always give the same bytes.
//
//   talvinor_batch_inputs DIR SMALL LARGE
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/gif_builder.h"

namespace {

using talvinor::test::Bytes;
using talvinor::test::GifBuilder;

class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
  Bytes pixels(std::size_t count, int colors) {
    Bytes out(count);
    for (std::uint8_t& pixel : out) pixel = static_cast<std::uint8_t>(below(colors));
    return out;
  }

 private:
  std::uint32_t state_;
};

Bytes small_gif(int index) {
  Noise noise(static_cast<std::uint32_t>(index));
  const int bits = 1 + noise.below(8);  // 2 to 256 colours
  const int colors = 1 << bits;
  const auto width = static_cast<std::uint16_t>(1 + noise.below(64));
  const auto height = static_cast<std::uint16_t>(1 + noise.below(48));
  GifBuilder gif;
  gif.screen(width, height, static_cast<std::uint8_t>(0x80 | (bits - 1)));
  if (index % 3 == 0) gif.comment("batch");
  const int images = 1 + noise.below(3);
  for (int i = 0; i < images; ++i) {
    const auto left = static_cast<std::uint16_t>(noise.below(width));
    const auto top = static_cast<std::uint16_t>(noise.below(height));
    const auto w = static_cast<std::uint16_t>(1 + noise.below(width));
    const auto h = static_cast<std::uint16_t>(1 + noise.below(height));
    std::uint8_t packed = noise.below(4) == 0 ? 0x40 : 0;                             // interlaced
    if (noise.below(4) == 0) packed |= static_cast<std::uint8_t>(0x80 | (bits - 1));  // local table
    const auto code_size = static_cast<std::uint8_t>(bits < 2 ? 2 : bits);
    gif.plain_image(left, top, w, h, code_size, noise.pixels(std::size_t{w} * h, colors), packed);
  }
  return gif.trailer().bytes();
}

// Even: a screen of noise, all of it painted. Odd: a wide screen that one small image paints, so
// the canvas file (zero-filled first) is far larger than the input.
Bytes large_gif(int index) {
  Noise noise(static_cast<std::uint32_t>(100000 + index));
  if (index % 2 == 0) {
    const std::uint16_t width = 2000;
    const std::uint16_t height = 1500;
    return GifBuilder()
        .screen(width, height, 0xF7)
        .plain_image(0, 0, width, height, 8, noise.pixels(std::size_t{width} * height, 256))
        .trailer()
        .bytes();
  }
  return GifBuilder()
      .screen(8000, 6000, 0xF7)
      .plain_image(3000, 2000, 100, 100, 8, noise.pixels(100 * 100, 256))
      .trailer()
      .bytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: talvinor_batch_inputs DIR SMALL LARGE\n");
    return 2;
  }
  const std::string root = argv[1];
  const int small = std::atoi(argv[2]);
  const int large = std::atoi(argv[3]);
  for (const char* folder : {"", "/small", "/large"}) mkdir((root + folder).c_str(), 0755);
  for (int i = 0; i < small; ++i) {
    // Ten files a folder, so the tree has depth as an archive does.
    const std::string folder = root + "/small/" + std::to_string(i / 10);
    mkdir(folder.c_str(), 0755);
    talvinor::test::write_file(folder + "/s" + std::to_string(i) + ".gif", small_gif(i));
  }
  for (int i = 0; i < large; ++i) {
    talvinor::test::write_file(root + "/large/l" + std::to_string(i) + ".gif", large_gif(i));
  }
  return 0;
}
