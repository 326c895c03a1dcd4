// Writes the benchmark's input GIFs through giflib's encoder, deterministically
// from a seed: the same seed gives the same bytes on every machine, because the
// random numbers come from our own splitmix64 and no library distribution.
//
//   talvinor_bench_gen --seed N --out DIR [NAME ...]
//
// With no NAME every input is written. Each input NAME becomes DIR/NAME.gif
// plus DIR/NAME.tsv, one line of facts the bench driver prints and uses to pick
// peer command lines: name, screen width, height, images, interlaced images,
// images with a local color table, file bytes.
//
// No input but the two render inputs carries transparency: every other graphic
// control extension says "no transparent color", so any renderer that honours
// the extension still paints every pixel, which is what the flattening under
// test does. The render inputs (optanim, previous16000x12000) are optimised
// animations with a transparent index and every disposal, for render mode.
// Local color tables are always the first 2^k entries of the global table and
// the image that carries one only uses indices below 2^k, so a renderer that
// applies the local table and one that keeps the global table agree in RGB;
// but for the two inputs of true colour render mode (tiles16000x12000,
// video300), whose images each carry a table of colours of their own.

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// splitmix64: tiny, fully specified, good enough for test pictures.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); the modulo bias is irrelevant for pictures.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

 private:
  std::uint64_t state_;
};

[[noreturn]] void die(const char* what, int err) {
  std::fprintf(stderr, "talvinor_bench_gen: %s: %s\n", what, GifErrorString(err));
  std::exit(1);
}

// The global table: a 6x6x6 color cube and 40 grays, shuffled by the seed so
// that index 0 (what the flattening leaves where no image paints) is some
// arbitrary color, and a tool that confuses indices with colors shows it.
struct Palette {
  std::array<GifColorType, 256> colors{};
  std::array<std::uint8_t, 216> cube_index{};  // cube entry r*36+g*6+b -> palette index
};

Palette make_palette(Rng& rng) {
  std::array<int, 256> perm{};
  for (int i = 0; i < 256; ++i) perm[static_cast<std::size_t>(i)] = i;
  for (int i = 255; i > 0; --i)
    std::swap(perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>(rng.below(i + 1))]);
  Palette p;
  for (int l = 0; l < 256; ++l) {
    GifColorType c{};
    if (l < 216) {
      c.Red = static_cast<GifByteType>(51 * (l / 36));
      c.Green = static_cast<GifByteType>(51 * (l / 6 % 6));
      c.Blue = static_cast<GifByteType>(51 * (l % 6));
      p.cube_index[static_cast<std::size_t>(l)] =
          static_cast<std::uint8_t>(perm[static_cast<std::size_t>(l)]);
    } else {
      // Eight grays inside each gap between the cube's gray levels, at least 5
      // apart from any other entry: GraphicsMagick's GIF writer merges palette
      // entries that sit a level or two apart, which would cost it a match.
      const int k = l - 216;
      const int g = 51 * (k / 8) + 8 + 5 * (k % 8);
      c.Red = c.Green = c.Blue = static_cast<GifByteType>(g);
    }
    p.colors[static_cast<std::size_t>(perm[static_cast<std::size_t>(l)])] = c;
  }
  return p;
}

// A smooth color field: per channel a sum of three plane waves. Each wave is
// split into per-column and per-row sines (sin(a+b) = sin a cos b + cos a sin b)
// so that a 256-Mpixel screen costs no sine per pixel.
class Field {
 public:
  Field(Rng& rng, int width, double min_period, double max_period) : width_(width) {
    for (auto& w : waves_) {
      const double period = min_period + (max_period - min_period) * rng.unit();
      const double angle = 6.283185307179586 * rng.unit();
      w.kx = 6.283185307179586 / period * std::cos(angle);
      w.ky = 6.283185307179586 / period * std::sin(angle);
      w.phase = 6.283185307179586 * rng.unit();
      w.amp = 0.2 + 0.3 * rng.unit();  // scaled below so no channel saturates
      w.sx.resize(static_cast<std::size_t>(width));
      w.cx.resize(static_cast<std::size_t>(width));
      for (int x = 0; x < width; ++x) {
        w.sx[static_cast<std::size_t>(x)] = static_cast<float>(std::sin(w.kx * x));
        w.cx[static_cast<std::size_t>(x)] = static_cast<float>(std::cos(w.kx * x));
      }
    }
    for (std::size_t ch = 0; ch < 3; ++ch) {
      double sum = 0;
      for (std::size_t i = ch; i < waves_.size(); i += 3) sum += waves_[i].amp;
      for (std::size_t i = ch; i < waves_.size(); i += 3) waves_[i].amp *= 0.98 / sum;
    }
  }

  // Channel values 0..255 (as floats) of row y, shifted right by dx columns.
  void row(int y, int dx, std::vector<float>& out) const {
    out.assign(static_cast<std::size_t>(width_) * 3, 0.0f);
    for (std::size_t i = 0; i < waves_.size(); ++i) {
      const Wave& w = waves_[i];
      const std::size_t ch = i % 3;
      const double b = w.ky * y + w.phase - w.kx * dx;
      const auto sb = static_cast<float>(w.amp * std::sin(b));
      const auto cb = static_cast<float>(w.amp * std::cos(b));
      for (int x = 0; x < width_; ++x) {
        const auto xs = static_cast<std::size_t>(x);
        out[xs * 3 + ch] += w.sx[xs] * cb + w.cx[xs] * sb;
      }
    }
    for (float& v : out) v = 127.5f + 127.5f * std::fmax(-1.0f, std::fmin(1.0f, v));
  }

 private:
  struct Wave {
    double kx, ky, phase, amp;
    std::vector<float> sx, cx;
  };
  int width_;
  std::array<Wave, 9> waves_{};  // three per channel
};

// Floyd-Steinberg dithering of a Field onto the color cube, one row at a time,
// as a photograph reduced to 256 colors would look: little that LZW can reuse.
class Ditherer {
 public:
  Ditherer(const Field& field, const Palette& pal, int width, int dx)
      : field_(field),
        pal_(pal),
        width_(width),
        dx_(dx),
        cur_(static_cast<std::size_t>(width + 2) * 3, 0.0f),
        nxt_(cur_.size(), 0.0f) {}

  void row(int y, std::uint8_t* out) {
    field_.row(y, dx_, values_);
    std::fill(nxt_.begin(), nxt_.end(), 0.0f);
    for (int x = 0; x < width_; ++x) {
      int level[3];
      for (int ch = 0; ch < 3; ++ch) {
        const std::size_t at = static_cast<std::size_t>(x + 1) * 3 + static_cast<std::size_t>(ch);
        const float v =
            values_[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(ch)] + cur_[at];
        int q = static_cast<int>(std::lround(v / 51.0f));
        q = q < 0 ? 0 : (q > 5 ? 5 : q);
        level[ch] = q;
        const float err = v - 51.0f * static_cast<float>(q);
        cur_[at + 3] += err * (7.0f / 16.0f);
        nxt_[at - 3] += err * (3.0f / 16.0f);
        nxt_[at] += err * (5.0f / 16.0f);
        nxt_[at + 3] += err * (1.0f / 16.0f);
      }
      out[x] = pal_.cube_index[static_cast<std::size_t>(level[0] * 36 + level[1] * 6 + level[2])];
    }
    std::swap(cur_, nxt_);
  }

 private:
  const Field& field_;
  const Palette& pal_;
  int width_, dx_;
  std::vector<float> cur_, nxt_, values_;
};

// A blocky pattern with speckles, in indices below n: stands for drawn art
// (sprites, diagrams) and for the frames that carry a short local table.
void pattern_image(Rng& rng, int w, int h, int n, std::vector<std::uint8_t>& px) {
  px.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  const int shift = rng.between(2, 4);
  const int offset = rng.below(n);
  const int speck = rng.between(8, 32);  // one pixel in `speck` is noise
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int v = ((x >> shift) ^ (y >> shift)) + offset;
      if (rng.below(speck) == 0) v = rng.below(n);
      px[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(v % n);
    }
  }
}

void dither_image(const Field& field, const Palette& pal, int w, int h, int dx,
                  std::vector<std::uint8_t>& px) {
  px.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  Ditherer d(field, pal, w, dx);
  for (int y = 0; y < h; ++y)
    d.row(y, px.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w));
}

// One output file, with the bookkeeping for its .tsv line.
class Writer {
 public:
  Writer(const std::string& path, bool gif89, int width, int height, const Palette& pal)
      : path_(path), width_(width), height_(height) {
    int err = 0;
    gif_ = EGifOpenFileName(path.c_str(), false, &err);
    if (gif_ == nullptr) die(path.c_str(), err);
    EGifSetGifVersion(gif_, gif89);
    ColorMapObject* map = GifMakeMapObject(256, pal.colors.data());
    if (EGifPutScreenDesc(gif_, width, height, 8, 0, map) == GIF_ERROR) die("screen", gif_->Error);
    GifFreeMapObject(map);
  }

  void comment(const char* text) {
    if (EGifPutComment(gif_, text) == GIF_ERROR) die("comment", gif_->Error);
  }

  void loop_forever() {
    static const char kApp[] = "NETSCAPE2.0";
    const std::uint8_t loop[3] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, 11, kApp) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, 3, loop) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif_) == GIF_ERROR)
      die("application extension", gif_->Error);
  }

  void control(int delay) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = delay;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const size_t len = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) == GIF_ERROR)
      die("graphic control extension", gif_->Error);
  }

  // For the render inputs: a graphic control with a disposal and a transparent index (-1: none).
  void render_control(int delay, int disposal, int transparent) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = disposal;
    gcb.DelayTime = delay;
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    const size_t len = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) == GIF_ERROR)
      die("graphic control extension", gif_->Error);
  }

  // local_bits 0: no local table; else a local table of the global's first
  // 2^local_bits entries, and every pixel must lie below 2^local_bits.
  void image(int left, int top, int w, int h, bool interlaced, int local_bits, const Palette& pal,
             std::vector<std::uint8_t>& px) {
    ColorMapObject* map = nullptr;
    if (local_bits > 0) {
      map = GifMakeMapObject(1 << local_bits, pal.colors.data());
      ++local_;
    }
    if (EGifPutImageDesc(gif_, left, top, w, h, interlaced, map) == GIF_ERROR)
      die("image", gif_->Error);
    if (map != nullptr) GifFreeMapObject(map);
    auto put = [&](int y) {
      GifPixelType* line = px.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
      if (EGifPutLine(gif_, line, w) == GIF_ERROR) die("image data", gif_->Error);
    };
    if (interlaced) {
      static const int kStart[4] = {0, 4, 2, 1};
      static const int kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < h; y += kStep[pass]) put(y);
      ++interlaced_;
    } else {
      for (int y = 0; y < h; ++y) put(y);
    }
    ++images_;
  }

  // An image with a local table of its own 256 colours.
  void image_with_table(int left, int top, int w, int h, const std::vector<GifColorType>& table,
                        std::vector<std::uint8_t>& px) {
    ColorMapObject* map = GifMakeMapObject(256, table.data());
    ++local_;
    if (EGifPutImageDesc(gif_, left, top, w, h, false, map) == GIF_ERROR) die("image", gif_->Error);
    GifFreeMapObject(map);
    for (int y = 0; y < h; ++y) {
      GifPixelType* line = px.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
      if (EGifPutLine(gif_, line, w) == GIF_ERROR) die("image data", gif_->Error);
    }
    ++images_;
  }

  // A full-screen image streamed row by row (the ladder does not fit twice in memory).
  void streamed_image(const std::function<void(int, std::uint8_t*)>& row) {
    if (EGifPutImageDesc(gif_, 0, 0, width_, height_, false, nullptr) == GIF_ERROR)
      die("image", gif_->Error);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(width_));
    for (int y = 0; y < height_; ++y) {
      row(y, line.data());
      if (EGifPutLine(gif_, line.data(), width_) == GIF_ERROR) die("image data", gif_->Error);
    }
    ++images_;
  }

  void close(const std::string& name, const std::string& tsv_path) {
    int err = 0;
    if (EGifCloseFile(gif_, &err) == GIF_ERROR) die("close", err);
    gif_ = nullptr;
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    long bytes = -1;
    if (f != nullptr) {
      std::fseek(f, 0, SEEK_END);
      bytes = std::ftell(f);
      std::fclose(f);
    }
    std::FILE* t = std::fopen(tsv_path.c_str(), "w");
    if (t == nullptr) {
      std::perror(tsv_path.c_str());
      std::exit(1);
    }
    std::fprintf(t, "%s\t%d\t%d\t%d\t%d\t%d\t%ld\n", name.c_str(), width_, height_, images_,
                 interlaced_, local_, bytes);
    std::fclose(t);
  }

 private:
  GifFileType* gif_ = nullptr;
  std::string path_;
  int width_, height_;
  int images_ = 0, interlaced_ = 0, local_ = 0;
};

// (a) ~100 frames on 640x480: a full first frame, then sub-rectangles at
// offsets; every fifth interlaced, every seventh with a local table.
void make_anim(Writer& out, Rng& rng, const Palette& pal) {
  constexpr int kW = 640, kH = 480, kFrames = 100;
  out.loop_forever();
  out.comment("talvinor bench: animation with sub-rectangle frames");
  const Field field(rng, kW, 60.0, 400.0);
  std::vector<std::uint8_t> px;
  for (int i = 0; i < kFrames; ++i) {
    int w = kW, h = kH, left = 0, top = 0;
    if (i > 0) {
      w = rng.between(40, 400);
      h = rng.between(30, 300);
      left = rng.below(kW - w + 1);
      top = rng.below(kH - h + 1);
    }
    const bool interlaced = i % 5 == 2;
    const int local_bits = i % 7 == 3 ? 4 + i % 5 : 0;  // 4..8 bits
    const int n = local_bits > 0 ? 1 << local_bits : 256;
    if (n == 256 && i % 2 == 0) {
      dither_image(field, pal, w, h, i * 3, px);
    } else {
      pattern_image(rng, w, h, n, px);
    }
    out.control(4);
    out.image(left, top, w, h, interlaced, local_bits, pal, px);
  }
}

// (b) one 6000x6000 interlaced dithered image.
void make_dither_interlaced(Writer& out, Rng& rng, const Palette& pal) {
  constexpr int kSide = 6000;
  const Field field(rng, kSide, 60.0, 400.0);
  std::vector<std::uint8_t> px;
  dither_image(field, pal, kSide, kSide, 0, px);
  out.image(0, 0, kSide, kSide, true, 0, pal, px);
}

// (c) one 4096x4096 image that is mostly flat: solid rectangles and discs on a
// plain ground, a few lines and one small dithered patch.
void make_flat(Writer& out, Rng& rng, const Palette& pal) {
  constexpr int kSide = 4096;
  out.comment("talvinor bench: mostly flat image");
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kSide) * kSide,
                               static_cast<std::uint8_t>(rng.below(256)));
  auto at = [&](int x, int y) -> std::uint8_t& {
    return px[static_cast<std::size_t>(y) * kSide + static_cast<std::size_t>(x)];
  };
  for (int r = 0; r < 40; ++r) {
    const int w = rng.between(100, 1500), h = rng.between(100, 1500);
    const int x0 = rng.below(kSide - w), y0 = rng.below(kSide - h);
    const auto c = static_cast<std::uint8_t>(rng.below(256));
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) at(x, y) = c;
  }
  for (int d = 0; d < 25; ++d) {
    const int rad = rng.between(40, 500);
    const int cx = rng.between(rad, kSide - rad - 1), cy = rng.between(rad, kSide - rad - 1);
    const auto c = static_cast<std::uint8_t>(rng.below(256));
    for (int y = cy - rad; y <= cy + rad; ++y)
      for (int x = cx - rad; x <= cx + rad; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad) at(x, y) = c;
  }
  for (int l = 0; l < 60; ++l) {
    const auto c = static_cast<std::uint8_t>(rng.below(256));
    if (l % 2 == 0) {
      const int y = rng.below(kSide);
      for (int x = 0; x < kSide; ++x) at(x, y) = c;
    } else {
      const int x = rng.below(kSide);
      for (int y = 0; y < kSide; ++y) at(x, y) = c;
    }
  }
  const Field field(rng, 384, 40.0, 200.0);
  std::vector<std::uint8_t> patch;
  dither_image(field, pal, 384, 256, 0, patch);
  const int px0 = rng.below(kSide - 384), py0 = rng.below(kSide - 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 384; ++x)
      at(px0 + x, py0 + y) = patch[static_cast<std::size_t>(y) * 384 + static_cast<std::size_t>(x)];
  out.image(0, 0, kSide, kSide, false, 0, pal, px);
}

// (d) a 16000x12000 screen with six small images; most of the canvas stays 0.
void make_sparse(Writer& out, Rng& rng, const Palette& pal) {
  constexpr int kW = 16000, kH = 12000;
  out.comment("talvinor bench: huge screen, few small images");
  const Field field(rng, 800, 40.0, 300.0);
  std::vector<std::uint8_t> px;
  for (int i = 0; i < 6; ++i) {
    const int w = rng.between(200, 800), h = rng.between(150, 600);
    const int left = rng.below(kW - w + 1), top = rng.below(kH - h + 1);
    const bool interlaced = i == 2;
    const int local_bits = i == 4 ? 6 : 0;
    if (local_bits == 0 && i % 2 == 0) {
      dither_image(field, pal, w, h, i * 50, px);
    } else {
      pattern_image(rng, w, h, local_bits > 0 ? 1 << local_bits : 256, px);
    }
    out.control(0);
    out.image(left, top, w, h, interlaced, local_bits, pal, px);
  }
}

// (e) 2000 frames of 32x32 scattered over a 256x256 screen.
void make_tiles(Writer& out, Rng& rng, const Palette& pal) {
  constexpr int kScreen = 256, kTile = 32, kFrames = 2000;
  out.loop_forever();
  std::vector<std::uint8_t> px;
  for (int i = 0; i < kFrames; ++i) {
    const bool interlaced = i % 3 == 1;
    const int local_bits = i % 5 == 0 ? 3 + i % 6 : 0;  // 3..8 bits
    pattern_image(rng, kTile, kTile, local_bits > 0 ? 1 << local_bits : 256, px);
    out.control(2);
    out.image(rng.below(kScreen - kTile + 1), rng.below(kScreen - kTile + 1), kTile, kTile,
              interlaced, local_bits, pal, px);
  }
}

// (f) a ladder of square screens, each one full-screen dithered image, written
// as a stream of rows: the same content per pixel at every size.
void make_ladder(Writer& out, Rng& rng, const Palette& pal, int side) {
  // Waves much shorter than the smallest side, so every rung holds many of
  // them and compresses alike per pixel.
  const Field field(rng, side, 60.0, 400.0);
  Ditherer d(field, pal, side, 0);
  out.streamed_image([&](int y, std::uint8_t* line) { d.row(y, line); });
}

// What an optimiser leaves of a frame: 16x16 blocks that did not change become the transparent
// index 0, and index 0 elsewhere moves to 1 so that it stays opaque.
void cut_unchanged(Rng& rng, int w, int h, std::vector<std::uint8_t>& px) {
  for (auto& p : px) p = p == 0 ? 1 : p;
  for (int by = 0; by < h; by += 16) {
    for (int bx = 0; bx < w; bx += 16) {
      if (rng.below(2) != 0) continue;
      for (int y = by; y < std::min(h, by + 16); ++y) {
        std::memset(px.data() + static_cast<std::size_t>(y) * w + bx, 0,
                    static_cast<std::size_t>(std::min(16, w - bx)));
      }
    }
  }
}

// (g) an optimised animation on 1024x768: a full first frame, then 150 sub-rectangles whose
// unchanged blocks are transparent, disposed of in turn by keeping (1), clearing to the
// background (2) and restoring what they covered (3).
void make_optanim(Writer& out, Rng& rng, const Palette& pal) {
  constexpr int kW = 1024, kH = 768, kFrames = 150;
  out.loop_forever();
  const Field field(rng, kW, 60.0, 400.0);
  std::vector<std::uint8_t> px;
  dither_image(field, pal, kW, kH, 0, px);
  out.render_control(4, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR);
  out.image(0, 0, kW, kH, false, 0, pal, px);
  for (int i = 1; i < kFrames; ++i) {
    const int w = rng.between(64, 512), h = rng.between(48, 384);
    const int left = rng.below(kW - w + 1), top = rng.below(kH - h + 1);
    if (i % 2 == 0) {
      dither_image(field, pal, w, h, i * 7, px);
    } else {
      pattern_image(rng, w, h, 256, px);
    }
    cut_unchanged(rng, w, h, px);
    out.render_control(4, 1 + i % 3, 0);
    out.image(left, top, w, h, i % 5 == 0, 0, pal, px);
  }
}

// (h) a 16000x12000 screen whose first image covers it whole and is restored to what it covered
// (the background) before nine dithered 1500x1000 images, each restored in turn: render mode
// must save and restore up to the whole screen without holding it.
void make_previous(Writer& out, Rng& rng, const Palette& pal) {
  constexpr int kW = 16000, kH = 12000;
  out.render_control(4, DISPOSE_PREVIOUS, NO_TRANSPARENT_COLOR);
  out.streamed_image([](int y, std::uint8_t* line) {
    for (int x = 0; x < kW; ++x) line[x] = static_cast<std::uint8_t>(1 + (x / 500 + y / 400) % 200);
  });
  const Field field(rng, 1500, 40.0, 300.0);
  std::vector<std::uint8_t> px;
  for (int i = 0; i < 9; ++i) {
    const int left = rng.below(kW - 1500 + 1), top = rng.below(kH - 1000 + 1);
    dither_image(field, pal, 1500, 1000, i * 50, px);
    cut_unchanged(rng, 1500, 1000, px);
    out.render_control(4, DISPOSE_PREVIOUS, 0);
    out.image(left, top, 1500, 1000, false, 0, pal, px);
  }
}

// (i) 120 full-screen frames on 640x480, as a video converter writes them: every frame repaints
// the whole screen, and all use the global table (so gifsicle -U can unoptimise them).
void make_fullscreen(Writer& out, Rng& rng, const Palette& pal) {
  constexpr int kW = 640, kH = 480, kFrames = 120;
  out.loop_forever();
  const Field field(rng, kW, 60.0, 400.0);
  std::vector<std::uint8_t> px;
  for (int i = 0; i < kFrames; ++i) {
    dither_image(field, pal, kW, kH, 4 * i, px);  // the picture pans by 4 pixels a frame
    out.control(4);
    out.image(0, 0, kW, kH, false, 0, pal, px);
  }
}

// (j) a 16000x12000 screen of 48 tiles of 2000x2000, each with a table of 256 colours of its own
// (a ramp between two random colours, each entry jittered): 12,288 colours in all, more than one
// table holds, so render mode paints the screen in true colour and reduces it. The pixels index
// the ramp by the brightness of a smooth field.
void make_color_tiles(Writer& out, Rng& rng, const Palette&) {
  constexpr int kTile = 2000, kColumns = 8, kRows = 6;
  const Field field(rng, kTile * kColumns, 60.0, 900.0);
  std::vector<float> values;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kTile) * kTile);
  for (int ty = 0; ty < kRows; ++ty) {
    for (int tx = 0; tx < kColumns; ++tx) {
      int from[3], to[3];
      for (int c = 0; c < 3; ++c) {
        from[c] = rng.below(256);
        to[c] = rng.below(256);
      }
      std::vector<GifColorType> table(256);
      for (int i = 0; i < 256; ++i) {
        int v[3];
        for (int c = 0; c < 3; ++c) {
          v[c] = from[c] + (to[c] - from[c]) * i / 255 + rng.between(-6, 6);
          v[c] = v[c] < 0 ? 0 : v[c] > 255 ? 255 : v[c];
        }
        table[static_cast<std::size_t>(i)] = {static_cast<GifByteType>(v[0]),
                                              static_cast<GifByteType>(v[1]),
                                              static_cast<GifByteType>(v[2])};
      }
      for (int y = 0; y < kTile; ++y) {
        field.row(ty * kTile + y, 0, values);
        for (int x = 0; x < kTile; ++x) {
          const std::size_t at = static_cast<std::size_t>(tx * kTile + x) * 3;
          const float level = (values[at] + values[at + 1] + values[at + 2]) / 3.0f;
          px[static_cast<std::size_t>(y) * kTile + static_cast<std::size_t>(x)] =
              static_cast<std::uint8_t>(std::lround(std::fmin(255.0f, std::fmax(0.0f, level))));
        }
      }
      out.control(0);
      out.image_with_table(tx * kTile, ty * kTile, kTile, kTile, table, px);
    }
  }
}

// (k) 300 frames of 640x360, each over the whole screen with a table of its own, as a video
// converter writes them: a panning picture on levels of 8 x 8 x 4 that drift with the frame. Each
// frame shows at most 256 colours, the tables together thousands.
void make_video(Writer& out, Rng& rng, const Palette&) {
  constexpr int kW = 640, kH = 360, kFrames = 300;
  out.loop_forever();
  const Field field(rng, kW, 60.0, 400.0);
  std::vector<float> values;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kW) * kH);
  const int kLevels[3] = {8, 8, 4};
  for (int f = 0; f < kFrames; ++f) {
    const int drift[3] = {f % 29, (2 * f) % 31, (3 * f) % 61};
    std::vector<GifColorType> table(256);
    for (int i = 0; i < 256; ++i) {
      const int q[3] = {i >> 5, i >> 2 & 7, i & 3};
      int v[3];
      for (int c = 0; c < 3; ++c) {
        v[c] = (255 - drift[c]) * q[c] / (kLevels[c] - 1) + drift[c];
      }
      table[static_cast<std::size_t>(i)] = {static_cast<GifByteType>(v[0]),
                                            static_cast<GifByteType>(v[1]),
                                            static_cast<GifByteType>(v[2])};
    }
    for (int y = 0; y < kH; ++y) {
      field.row(y, 2 * f, values);
      for (int x = 0; x < kW; ++x) {
        int q[3];
        for (int c = 0; c < 3; ++c) {
          const float v = values[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)];
          q[c] = static_cast<int>(std::lround(v * static_cast<float>(kLevels[c] - 1) / 255.0f));
        }
        px[static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)] =
            static_cast<std::uint8_t>(q[0] << 5 | q[1] << 2 | q[2]);
      }
    }
    out.control(4);
    out.image_with_table(0, 0, kW, kH, table, px);
  }
}

struct Input {
  const char* name;
  bool gif89;
  int width, height;
  std::function<void(Writer&, Rng&, const Palette&)> make;
  bool ladder = false;
};

std::vector<Input> inputs() {
  std::vector<Input> v = {
      {"anim", true, 640, 480, make_anim},
      {"dither6000i", false, 6000, 6000, make_dither_interlaced},
      {"flat4096", true, 4096, 4096, make_flat},
      {"sparse16000x12000", true, 16000, 12000, make_sparse},
      {"tiles2000", true, 256, 256, make_tiles},
  };
  static const char* const kLadder[] = {"ladder1000", "ladder2000", "ladder4000", "ladder8000",
                                        "ladder16000"};
  static const int kSides[] = {1000, 2000, 4000, 8000, 16000};
  for (int k = 0; k < 5; ++k) {
    const int side = kSides[k];
    v.push_back({kLadder[k], false, side, side,
                 [side](Writer& w, Rng& r, const Palette& p) { make_ladder(w, r, p, side); },
                 true});
  }
  // After the ladder, so that every earlier input keeps its stream.
  v.push_back({"optanim", true, 1024, 768, make_optanim});
  v.push_back({"previous16000x12000", true, 16000, 12000, make_previous});
  v.push_back({"fullscreen120", true, 640, 480, make_fullscreen});
  v.push_back({"tiles16000x12000", true, 16000, 12000, make_color_tiles});
  v.push_back({"video300", true, 640, 360, make_video});
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 1;
  std::string dir = ".";
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--out" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--list") {
      for (const Input& in : inputs()) std::printf("%s\t%d\t%d\n", in.name, in.width, in.height);
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr,
                   "usage: talvinor_bench_gen [--seed N] [--out DIR] [--list] [NAME ...]\n");
      return 2;
    } else {
      wanted.push_back(a);
    }
  }
  const std::vector<Input> all = inputs();
  for (const std::string& w : wanted) {
    bool known = false;
    for (const Input& in : all) known = known || w == in.name;
    if (!known) {
      std::fprintf(stderr, "talvinor_bench_gen: unknown input %s\n", w.c_str());
      return 2;
    }
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Input& in = all[i];
    bool pick = wanted.empty();
    for (const std::string& w : wanted) pick = pick || w == in.name;
    if (!pick) continue;
    // Each input draws from its own stream, so picking a subset or adding an
    // input never changes the bytes of another. The ladder's rungs share one
    // stream: the same palette and field at every size, so only the pixel
    // count changes from rung to rung.
    const std::uint64_t stream = in.ladder ? 1000 : i;
    Rng rng(seed * 0x100000001B3ull + stream * 0x9E3779B97F4A7C15ull + 17);
    const Palette pal = make_palette(rng);
    const std::string part = dir + "/" + in.name + ".gif.part";
    Writer out(part, in.gif89, in.width, in.height, pal);
    in.make(out, rng, pal);
    out.close(in.name, dir + "/" + in.name + ".tsv");
    if (std::rename(part.c_str(), (dir + "/" + in.name + ".gif").c_str()) != 0) {
      std::perror("rename");
      return 1;
    }
    std::printf("wrote %s/%s.gif\n", dir.c_str(), in.name);
  }
  return 0;
}
