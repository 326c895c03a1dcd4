// Checks that two flattened GIFs show the same picture, color for color.
//
//   talvinor_bench_compare A.gif B.gif
//
// Each file is rendered in RGB the way a viewer shows its last state: every
// image painted in order at its offset through its own table (local, else
// global), transparent pixels left alone, pixels outside the screen dropped.
// Screen pixels that no image paints (or only transparent ones) stay "unset";
// unset matches nothing, so a peer that leaves holes shows up as a difference.
// Exit 0 when the screens match, 1 when they differ, 2 when a file is unreadable.

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kUnset = 0xFF000000u;

struct Render {
  int width = 0, height = 0, images = 0;
  std::vector<std::uint32_t> rgb;
  std::string error;
};

Render render(const char* path) {
  Render r;
  int err = 0;
  GifFileType* gif = DGifOpenFileName(path, &err);
  if (gif == nullptr) {
    r.error = GifErrorString(err);
    return r;
  }
  if (DGifSlurp(gif) == GIF_ERROR) {
    r.error = GifErrorString(gif->Error);
    DGifCloseFile(gif, &err);
    return r;
  }
  r.width = gif->SWidth;
  r.height = gif->SHeight;
  r.images = gif->ImageCount;
  r.rgb.assign(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height), kUnset);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& img = gif->SavedImages[i];
    const GifImageDesc& d = img.ImageDesc;
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    if (map == nullptr || img.RasterBits == nullptr) continue;
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    static_cast<void>(DGifSavedExtensionToGCB(gif, i, &gcb));  // absent: no transparency
    const long x1 = std::min<long>(long{d.Left} + d.Width, r.width);
    const long y1 = std::min<long>(long{d.Top} + d.Height, r.height);
    for (long y = d.Top; y < y1; ++y) {
      for (long x = d.Left; x < x1; ++x) {
        const int v = img.RasterBits[(y - d.Top) * d.Width + (x - d.Left)];
        if (v == gcb.TransparentColor) continue;
        std::uint32_t c = kUnset;  // an index past the table shows no defined color
        if (v < map->ColorCount) {
          const GifColorType& e = map->Colors[v];
          c = std::uint32_t{e.Red} << 16 | std::uint32_t{e.Green} << 8 | e.Blue;
        }
        r.rgb[static_cast<std::size_t>(y * r.width + x)] = c;
      }
    }
  }
  DGifCloseFile(gif, &err);
  return r;
}

std::string show(std::uint32_t c) {
  if (c == kUnset) return "unset";
  char buf[32];
  std::snprintf(buf, sizeof buf, "(%u,%u,%u)", c >> 16 & 255, c >> 8 & 255, c & 255);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: talvinor_bench_compare A.gif B.gif\n");
    return 2;
  }
  Render a = render(argv[1]);
  if (!a.error.empty()) {
    std::printf("unreadable %s: %s\n", argv[1], a.error.c_str());
    return 2;
  }
  const Render b = render(argv[2]);
  if (!b.error.empty()) {
    std::printf("unreadable %s: %s\n", argv[2], b.error.c_str());
    return 2;
  }
  if (a.width != b.width || a.height != b.height) {
    std::printf("screens differ: %dx%d vs %dx%d\n", a.width, a.height, b.width, b.height);
    return 1;
  }
  std::size_t diff = 0, first = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    if (a.rgb[i] != b.rgb[i] || a.rgb[i] == kUnset) {
      if (diff++ == 0) first = i;
    }
  }
  if (diff == 0) {
    std::printf("match %dx%d (%d and %d images)\n", a.width, a.height, a.images, b.images);
    return 0;
  }
  const auto w = static_cast<std::size_t>(a.width);
  std::printf("differ: %zu of %zu pixels, first at (%zu,%zu): %s vs %s\n", diff, a.rgb.size(),
              first % w, first / w, show(a.rgb[first]).c_str(), show(b.rgb[first]).c_str());
  return 1;
}
