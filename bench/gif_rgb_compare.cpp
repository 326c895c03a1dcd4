// Checks that two flattened GIFs show the same picture, color for color.
//
//   talvinor_bench_compare A.gif B.gif
//
// Each file is rendered in RGB the way a viewer shows its last state: every
// image painted in order at its offset through its own table (local, else
// global), transparent pixels left alone, pixels outside the screen dropped.
// Screen pixels that no image paints (or only transparent ones) stay "unset";
// unset matches nothing, so a peer that leaves holes shows up as a difference.
// Two files that each hold one non-interlaced image covering the screen (what
// the flattening writes) are compared row by row, at any screen size; others
// are painted whole in memory, up to kMaxPaintedPixels, and refused past it.
// Exit 0 when the screens match, 1 when they differ, 2 when a file is
// unreadable or too large to paint.

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kUnset = 0xFF000000u;

// A painted screen holds 4 bytes a pixel for each file, beside giflib's raster of each image: at
// this many pixels, some 5 GiB for the two. The benchmark's largest screen (256 Mpixel) is below.
constexpr std::uint64_t kMaxPaintedPixels = std::uint64_t{1} << 29;

std::uint32_t rgb_of(const ColorMapObject* map, int v) {
  if (map == nullptr || v >= map->ColorCount) return kUnset;  // no defined color
  const GifColorType& e = map->Colors[v];
  return std::uint32_t{e.Red} << 16 | std::uint32_t{e.Green} << 8 | e.Blue;
}

// A file opened for reading row by row: its one image covers the screen and is not interlaced.
struct Plain {
  GifFileType* gif = nullptr;
  std::uint32_t colour[256] = {};  // by index, through the image's table; transparent: unset
  std::vector<GifPixelType> row;
  ~Plain() {
    int err = 0;
    if (gif != nullptr) DGifCloseFile(gif, &err);
  }
};

// Walks the blocks of path without decoding: true when it holds exactly one image, which covers
// the screen and is not interlaced. Then reopens it, positioned at that image's first row.
bool open_plain(const char* path, Plain& p) {
  int err = 0;
  GifFileType* gif = DGifOpenFileName(path, &err);
  if (gif == nullptr) return false;
  int images = 0;
  bool plain = true;
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  GifByteType* block = nullptr;
  int code_size = 0;
  do {
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) plain = false;
    if (!plain) break;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) {
        plain = false;
        break;
      }
      const GifImageDesc& d = gif->Image;
      plain = ++images == 1 && d.Left == 0 && d.Top == 0 && d.Width == gif->SWidth &&
              d.Height == gif->SHeight && !d.Interlace && d.Width > 0 && d.Height > 0;
      if (!plain || DGifGetCode(gif, &code_size, &block) == GIF_ERROR) break;
      while (block != nullptr) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) {
          plain = false;
          break;
        }
      }
    } else if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) plain = false;
      while (plain && block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) plain = false;
      }
    }
  } while (plain && type != TERMINATE_RECORD_TYPE);
  DGifCloseFile(gif, &err);
  if (!plain || images != 1) return false;
  // Again, to the image, keeping the last graphic control block before it.
  p.gif = DGifOpenFileName(path, &err);
  if (p.gif == nullptr) return false;
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    if (DGifGetRecordType(p.gif, &type) == GIF_ERROR) return false;
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type != EXTENSION_RECORD_TYPE) return false;
    int code = 0;
    if (DGifGetExtension(p.gif, &code, &block) == GIF_ERROR) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
      GraphicsControlBlock gcb{};
      if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
        transparent = gcb.TransparentColor;
      }
    }
    while (block != nullptr) {
      if (DGifGetExtensionNext(p.gif, &block) == GIF_ERROR) return false;
    }
  }
  if (DGifGetImageDesc(p.gif) == GIF_ERROR) return false;
  const ColorMapObject* map =
      p.gif->Image.ColorMap != nullptr ? p.gif->Image.ColorMap : p.gif->SColorMap;
  for (int v = 0; v < 256; ++v) p.colour[v] = v == transparent ? kUnset : rgb_of(map, v);
  p.row.resize(static_cast<std::size_t>(p.gif->SWidth));
  return true;
}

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
        r.rgb[static_cast<std::size_t>(y * r.width + x)] = rgb_of(map, v);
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

// The screen's size from the file's first 10 bytes, without giflib: 0 x 0 when unreadable.
void screen_of(const char* path, long& width, long& height) {
  width = height = 0;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return;
  unsigned char head[10];
  if (std::fread(head, 1, sizeof head, f) == sizeof head) {
    width = head[6] | head[7] << 8;
    height = head[8] | head[9] << 8;
  }
  std::fclose(f);
}

// Both files plain: row by row, whatever the screen. -1 when giflib fails on a row.
int compare_rows(Plain& a, Plain& b) {
  const long width = a.gif->SWidth, height = a.gif->SHeight;
  std::uint64_t diff = 0, first = 0;
  std::uint32_t first_a = 0, first_b = 0;
  for (long y = 0; y < height; ++y) {
    if (DGifGetLine(a.gif, a.row.data(), static_cast<int>(width)) == GIF_ERROR ||
        DGifGetLine(b.gif, b.row.data(), static_cast<int>(width)) == GIF_ERROR) {
      std::printf("unreadable: giflib fails on row %ld\n", y);
      return 2;
    }
    for (long x = 0; x < width; ++x) {
      const std::uint32_t ca = a.colour[a.row[static_cast<std::size_t>(x)]];
      const std::uint32_t cb = b.colour[b.row[static_cast<std::size_t>(x)]];
      if (ca != cb || ca == kUnset) {
        if (diff++ == 0) {
          first = static_cast<std::uint64_t>(y) * width + x;
          first_a = ca;
          first_b = cb;
        }
      }
    }
  }
  const auto total = static_cast<std::uint64_t>(width) * height;
  if (diff == 0) {
    std::printf("match %ldx%ld (1 and 1 images, row by row)\n", width, height);
    return 0;
  }
  std::printf("differ: %llu of %llu pixels, first at (%llu,%llu): %s vs %s\n",
              static_cast<unsigned long long>(diff), static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(first % width),
              static_cast<unsigned long long>(first / width), show(first_a).c_str(),
              show(first_b).c_str());
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: talvinor_bench_compare A.gif B.gif\n");
    return 2;
  }
  long wa = 0, ha = 0, wb = 0, hb = 0;
  screen_of(argv[1], wa, ha);
  screen_of(argv[2], wb, hb);
  if (wa == wb && ha == hb) {
    Plain a, b;
    if (open_plain(argv[1], a) && open_plain(argv[2], b)) return compare_rows(a, b);
  }
  for (const char* path : {argv[1], argv[2]}) {
    long w = 0, h = 0;
    screen_of(path, w, h);
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxPaintedPixels) {
      std::printf(
          "too large %s: its %ldx%ld screen is painted in memory only up to %llu pixels "
          "(one non-interlaced screen-sized image in each file is compared row by row)\n",
          path, w, h, static_cast<unsigned long long>(kMaxPaintedPixels));
      return 2;
    }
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
