// The frames the quantizer's quality is judged on, drawn deterministically, and the measures:
// the same frames go to the peers (peer_figures.py, through dump_quality_frames) and to the test.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvinor::quality {

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows from the top
};

// splitmix64, so that every machine draws the same frames.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t state_;
};

inline std::uint8_t byte_of(double v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
}

// Smooth colour in every direction: what banding shows first.
inline Frame gradient() {
  Frame f{192, 128, {}};
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      f.rgb.push_back(byte_of(255.0 * x / (f.width - 1)));
      f.rgb.push_back(byte_of(255.0 * y / (f.height - 1)));
      f.rgb.push_back(byte_of(127.5 + 127.5 * std::sin((x + 2 * y) / 40.0)));
    }
  }
  return f;
}

// Broad shapes with edges, shading and a little grain: as near a photograph as a formula gets.
inline Frame photo(std::uint64_t seed) {
  Frame f{160, 120, {}};
  Rng rng(seed);
  double cx[6], cy[6], radius[6], color[6][3];
  for (int k = 0; k < 6; ++k) {
    cx[k] = rng.below(160);
    cy[k] = rng.below(120);
    radius[k] = 15 + rng.below(40);
    for (int c = 0; c < 3; ++c) color[k][c] = rng.below(256);
  }
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      double v[3] = {40 + 0.8 * x, 60 + 0.9 * y, 150 + 60 * std::sin(x / 23.0 + y / 31.0)};
      for (int k = 0; k < 6; ++k) {
        const double d = std::hypot(x - cx[k], y - cy[k]);
        if (d < radius[k]) {
          const double shade = 1 - 0.5 * d / radius[k];
          for (int c = 0; c < 3; ++c) v[c] = color[k][c] * shade;
        }
      }
      for (int c = 0; c < 3; ++c) f.rgb.push_back(byte_of(v[c] + rng.below(13) - 6));
    }
  }
  return f;
}

// A picture cut into 4 x 3 tiles, each drawn with a table of its own of 64 colours taken from its
// own pixels (what a GIF of tiles with local tables shows when rendered): 768 colours in all.
inline Frame tiles() {
  Frame f = photo(7);
  Rng rng(11);
  for (int ty = 0; ty < 3; ++ty) {
    for (int tx = 0; tx < 4; ++tx) {
      std::vector<std::uint8_t> table;
      for (int i = 0; i < 64; ++i) {
        const int x = tx * 40 + rng.below(40), y = ty * 40 + rng.below(40);
        for (int c = 0; c < 3; ++c) table.push_back(f.rgb[3 * (y * f.width + x) + c]);
      }
      for (int y = ty * 40; y < ty * 40 + 40; ++y) {
        for (int x = tx * 40; x < tx * 40 + 40; ++x) {
          std::uint8_t* px = f.rgb.data() + 3 * (y * f.width + x);
          long best = -1;
          int found = 0;
          for (int i = 0; i < 64; ++i) {
            long d = 0;
            for (int c = 0; c < 3; ++c)
              d += (px[c] - table[3 * i + c]) * (px[c] - table[3 * i + c]);
            if (best < 0 || d < best) {
              best = d;
              found = i;
            }
          }
          for (int c = 0; c < 3; ++c) px[c] = table[3 * found + c];
        }
      }
    }
  }
  return f;
}

// 300 colours scattered over the cube, in blocks: few more than a GIF table holds.
inline Frame few_colors() {
  Frame f{160, 120, {}};
  Rng rng(5);
  std::vector<std::uint8_t> colors;
  for (int i = 0; i < 300 * 3; ++i) colors.push_back(static_cast<std::uint8_t>(rng.below(256)));
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const int block = (y / 8) * 20 + x / 8;  // 300 blocks of 8 x 8
      for (int c = 0; c < 3; ++c) f.rgb.push_back(colors[3 * (block % 300) + c]);
    }
  }
  return f;
}

// A fixed palette of seven colours, as colour e-paper shows.
inline std::vector<std::uint8_t> seven_colors() {
  return {0, 0, 0, 255, 255, 255, 0, 255, 0, 0, 0, 255, 255, 0, 0, 255, 255, 0, 255, 128, 0};
}

struct Case {
  std::string name;
  Frame frame;
  int colors;                         // the quantizer's N; 0 with a fixed palette
  std::vector<std::uint8_t> palette;  // the fixed palette, when colors is 0
};

inline std::vector<Case> cases() {
  std::vector<Case> v;
  v.push_back({"gradient-256", gradient(), 256, {}});
  v.push_back({"gradient-16", gradient(), 16, {}});
  v.push_back({"tiles-256", tiles(), 256, {}});
  v.push_back({"tiles-64", tiles(), 64, {}});
  v.push_back({"few-256", few_colors(), 256, {}});
  for (int n : {2, 4, 16, 64, 256}) v.push_back({"photo-" + std::to_string(n), photo(3), n, {}});
  v.push_back({"photo-bw", photo(3), 0, {0, 0, 0, 255, 255, 255}});
  v.push_back({"photo-seven", photo(3), 0, seven_colors()});
  return v;
}

// A Gaussian blur of sigma 1 (taps -3..3, edges repeated), separable, in doubles.
inline std::vector<double> blurred(const Frame& f) {
  double taps[7];
  double total = 0;
  for (int i = -3; i <= 3; ++i) total += taps[i + 3] = std::exp(-0.5 * i * i);
  for (double& t : taps) t /= total;
  const int w = f.width, h = f.height;
  std::vector<double> across(f.rgb.size()), down(f.rgb.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int i = -3; i <= 3; ++i) {
          const int xx = x + i < 0 ? 0 : x + i >= w ? w - 1 : x + i;
          s += taps[i + 3] * f.rgb[3 * (y * w + xx) + c];
        }
        across[3 * (y * w + x) + c] = s;
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int i = -3; i <= 3; ++i) {
          const int yy = y + i < 0 ? 0 : y + i >= h ? h - 1 : y + i;
          s += taps[i + 3] * across[3 * (yy * w + x) + c];
        }
        down[3 * (y * w + x) + c] = s;
      }
    }
  }
  return down;
}

// Root mean square of the channel differences.
inline double rms(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(s / static_cast<double>(a.size()));
}
inline std::vector<double> as_doubles(const Frame& f) {
  return std::vector<double>(f.rgb.begin(), f.rgb.end());
}

}  // namespace talvinor::quality
