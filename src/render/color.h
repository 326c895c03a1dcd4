// A colour as render mode's colour work passes it around: red, green and blue in one word.
#pragma once

#include <cstdint>

namespace talvinor {

using Rgb = std::uint32_t;  // 0x00RRGGBB

constexpr Rgb rgb_of(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return red << 16 | green << 8 | blue;
}
constexpr int red_of(Rgb color) { return static_cast<int>(color >> 16 & 0xFF); }
constexpr int green_of(Rgb color) { return static_cast<int>(color >> 8 & 0xFF); }
constexpr int blue_of(Rgb color) { return static_cast<int>(color & 0xFF); }

// Entry index of a table of 3-byte entries, as GIF colour tables lay them out.
inline Rgb rgb_at(const std::uint8_t* table, std::uint32_t index) {
  const std::uint8_t* at = table + 3 * index;
  return rgb_of(at[0], at[1], at[2]);
}
inline void put_rgb(std::uint8_t* table, std::uint32_t index, Rgb color) {
  std::uint8_t* at = table + 3 * index;
  at[0] = static_cast<std::uint8_t>(color >> 16);
  at[1] = static_cast<std::uint8_t>(color >> 8);
  at[2] = static_cast<std::uint8_t>(color);
}

// Squared distance in RGB, the measure every colour choice uses.
constexpr std::uint32_t distance2(Rgb a, Rgb b) {
  const int dr = red_of(a) - red_of(b);
  const int dg = green_of(a) - green_of(b);
  const int db = blue_of(a) - blue_of(b);
  return static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
}

}  // namespace talvinor
