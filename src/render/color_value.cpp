/*
 * Turns a colour given as text into one word: seven characters starting with # are read as
 * hexadecimal digits, anything else as three decimal channels parted by two commas. Both ways
 * collect the value in locals first, so color changes only once the whole text has passed.
 */
#include "render/color_value.h"

namespace talvinor {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A channel of "r,g,b": one to three decimal digits, at most 255.
bool parse_channel(const std::string& text, std::size_t from, std::size_t to, std::uint32_t& out) {
  if (to <= from || to - from > 3) return false;
  std::uint32_t value = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (value > 255) return false;
  out = value;
  return true;
}

}  // namespace

bool parse_color(const std::string& text, Rgb& color) {
  if (text.size() == 7 && text[0] == '#') {
    Rgb value = 0;
    for (std::size_t i = 1; i < 7; ++i) {
      const int digit = hex_digit(text[i]);
      if (digit < 0) return false;
      // Each digit pushes the earlier ones up four bits, so #ff8000 ends as 0xFF8000, red highest.
      value = value << 4 | static_cast<Rgb>(digit);
    }
    color = value;
    return true;
  }
  const std::size_t first = text.find(',');
  if (first == std::string::npos) return false;
  const std::size_t second = text.find(',', first + 1);
  if (second == std::string::npos) return false;
  std::uint32_t red = 0;
  std::uint32_t green = 0;
  std::uint32_t blue = 0;
  // A third comma falls into the blue part and is refused there as a character that is no digit.
  if (!parse_channel(text, 0, first, red) || !parse_channel(text, first + 1, second, green) ||
      !parse_channel(text, second + 1, text.size(), blue)) {
    return false;
  }
  color = rgb_of(red, green, blue);
  return true;
}

}  // namespace talvinor
