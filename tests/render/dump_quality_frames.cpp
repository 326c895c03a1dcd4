// Writes the quantizer's quality frames as DIR/NAME.ppm, and each fixed palette as
// DIR/NAME.palette.ppm (one row of its colours), for peer_figures.py to give to the peers; prints
// a line per frame: its name, the colours asked for (0 for a fixed palette) and render mode's own
// RMS errors, undithered and dithered (after the blur).
#include <cstdio>
#include <string>

#include "quality_measure.h"

namespace {

bool write_ppm(const std::string& path, int width, int height, const std::uint8_t* rgb) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  std::fprintf(out, "P6\n%d %d\n255\n", width, height);
  const bool ok = std::fwrite(rgb, 3, static_cast<std::size_t>(width) * height, out) ==
                  static_cast<std::size_t>(width) * height;
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dump_quality_frames DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  for (const auto& c : talvinor::quality::cases()) {
    if (!write_ppm(dir + "/" + c.name + ".ppm", c.frame.width, c.frame.height, c.frame.rgb.data()))
      return 1;
    if (c.colors == 0 && !write_ppm(dir + "/" + c.name + ".palette.ppm",
                                    static_cast<int>(c.palette.size() / 3), 1, c.palette.data()))
      return 1;
    const talvinor::quality::Figures ours = talvinor::quality::measure(c);
    std::printf("%s\t%d\t%.4f\t%.4f\n", c.name.c_str(), c.colors, ours.plain, ours.dithered);
  }
  return 0;
}
