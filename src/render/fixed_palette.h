// The fixed palettes --palette maps the picture onto: the built-in ones, and a GIF file's table.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace talvinor {

struct FixedPalette {
  std::array<std::uint8_t, 768> rgb{};
  std::uint16_t count = 0;  // 1..256 once loaded
};

// bw (black, white), gray4, gray16 (even steps from black to white) and web (the 216 web-safe
// colours, red changing slowest, then green, then blue). false when name is none of them.
bool builtin_palette(const std::string& name, FixedPalette& palette);

// A built-in name, or else the name of a GIF file whose global table (or, without one, the first
// local table) is taken whole, in its order. An empty string on success, or why not, in the
// system's words ("No such file or directory", "not a GIF file", "holds no colour table", ...).
std::string load_palette(const std::string& spec, FixedPalette& palette);

}  // namespace talvinor
