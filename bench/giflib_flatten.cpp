// The plain peer of the benchmark: the same flattening done the obvious way
// with giflib, everything in memory.
//
//   talvinor_bench_flatten [--render] IN.gif OUT.gif
//
// DGifSlurp reads (and de-interlaces) every image, each one is painted at its
// offset onto a zero canvas of the screen's size, clipped to the screen, and
// the canvas goes out as one GIF87a image with the input's global table.
// Extensions, transparency and local tables are ignored, like the tool.
//
// --render makes it the giflib peer of render mode: the frame after the last
// image, composed in indices. The canvas starts as the background index, a
// transparent pixel is not painted, and each image's disposal applies before
// the next (2: its rectangle back to the background index, 3: back to what it
// held). Local tables are still ignored, which shows the frame's colours only
// when every local table repeats the global one's first entries, as on the
// benchmark inputs; the benchmark checks the picture before it times a peer.

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int fail(const char* what, int err) {
  std::fprintf(stderr, "talvinor_bench_flatten: %s: %s\n", what, GifErrorString(err));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool render = argc == 4 && std::string(argv[1]) == "--render";
  if (render) ++argv;
  if (argc != (render ? 4 : 3)) {
    std::fprintf(stderr, "usage: talvinor_bench_flatten [--render] IN.gif OUT.gif\n");
    return 2;
  }
  int err = 0;
  GifFileType* in = DGifOpenFileName(argv[1], &err);
  if (in == nullptr) return fail(argv[1], err);
  if (DGifSlurp(in) == GIF_ERROR) return fail(argv[1], in->Error);

  const long width = in->SWidth, height = in->SHeight;
  const auto background = static_cast<GifPixelType>(render ? in->SBackGroundColor : 0);
  std::vector<GifPixelType> canvas(static_cast<std::size_t>(width * height), background);
  std::vector<GifPixelType> saved;  // what an image of disposal 3 covered
  for (int i = 0; i < in->ImageCount; ++i) {
    const SavedImage& img = in->SavedImages[i];
    const GifImageDesc& d = img.ImageDesc;
    if (img.RasterBits == nullptr) continue;
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    if (render) static_cast<void>(DGifSavedExtensionToGCB(in, i, &gcb));  // none: opaque, kept
    const bool last = i + 1 == in->ImageCount;
    // Clip the image's rectangle to the screen; sums in long, no wrap.
    const long x0 = d.Left, y0 = d.Top;
    const long x1 = std::min<long>(x0 + d.Width, width), y1 = std::min<long>(y0 + d.Height, height);
    if (gcb.DisposalMode == DISPOSE_PREVIOUS && !last) {
      saved.clear();
      for (long y = y0; y < y1; ++y) {
        saved.insert(saved.end(), canvas.begin() + y * width + x0, canvas.begin() + y * width + x1);
      }
    }
    const int transparent = gcb.TransparentColor;
    for (long y = y0; y < y1; ++y) {
      const GifPixelType* src = img.RasterBits + (y - y0) * d.Width;
      GifPixelType* dst = canvas.data() + y * width;
      if (transparent == NO_TRANSPARENT_COLOR) {
        for (long x = x0; x < x1; ++x) dst[x] = src[x - x0];
      } else {
        for (long x = x0; x < x1; ++x) {
          if (src[x - x0] != transparent) dst[x] = src[x - x0];
        }
      }
    }
    if (last || x1 <= x0) continue;  // the last image's disposal never shows
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (long y = y0; y < y1; ++y) {
        std::fill(canvas.begin() + y * width + x0, canvas.begin() + y * width + x1, background);
      }
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      for (long y = y0; y < y1; ++y) {
        std::copy_n(saved.begin() + (y - y0) * (x1 - x0), x1 - x0, canvas.begin() + y * width + x0);
      }
    }
  }

  // The output carries the input's global table; without one, a two-entry
  // black table keeps the file valid (the benchmark inputs always have one).
  ColorMapObject* map = in->SColorMap != nullptr
                            ? GifMakeMapObject(in->SColorMap->ColorCount, in->SColorMap->Colors)
                            : GifMakeMapObject(2, nullptr);
  const int color_res = in->SColorResolution;
  if (DGifCloseFile(in, &err) == GIF_ERROR) return fail(argv[1], err);

  GifFileType* out = EGifOpenFileName(argv[2], false, &err);
  if (out == nullptr) return fail(argv[2], err);
  EGifSetGifVersion(out, false);
  if (EGifPutScreenDesc(out, static_cast<int>(width), static_cast<int>(height), color_res, 0,
                        map) == GIF_ERROR ||
      EGifPutImageDesc(out, 0, 0, static_cast<int>(width), static_cast<int>(height), false,
                       nullptr) == GIF_ERROR)
    return fail(argv[2], out->Error);
  for (long y = 0; y < height; ++y)
    if (EGifPutLine(out, canvas.data() + y * width, static_cast<int>(width)) == GIF_ERROR)
      return fail(argv[2], out->Error);
  GifFreeMapObject(map);
  if (EGifCloseFile(out, &err) == GIF_ERROR) return fail(argv[2], err);
  return 0;
}
