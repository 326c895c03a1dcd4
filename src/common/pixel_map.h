// What render mode paints for each index of one image: its colour's place in the output table.
#pragma once

#include <array>
#include <cstdint>

namespace talvinor {

// By input index, the output table index to paint, or one of the marks below. The decoder keeps
// the image's raw indices in a row of its own and the canvas composes each finished row through
// the map, so the LZW strings the decoder copies from earlier in the row stay raw indices.
struct PixelMap {
  static constexpr std::uint16_t kTransparent = 0x100;  // left unpainted
  static constexpr std::uint16_t kUnseen = 0x200;       // its colour is placed at its first use

  static constexpr std::uint32_t kClearRgb = 1u << 24;  // in rgb: left unpainted

  std::array<std::uint16_t, 256> out;
  // On a true colour canvas, by input index, its colour as 0xRRGGBB, or kClearRgb; out and the
  // fields below are then not used.
  std::array<std::uint32_t, 256> rgb;
  // Indices 0 .. identity - 1 paint themselves (an image drawn with the global table and no
  // transparent index among them): an image whose pixels all lie below it needs no map.
  std::uint16_t identity = 0;
  // When not negative: indices 0 .. key_limit - 1 paint themselves but for this one, the
  // transparent index (an image drawn with the global table and a transparent index in it).
  // The decoder clears it when the image's pixels can reach key_limit.
  int key = -1;
  std::uint16_t key_limit = 0;
  // Gives an unseen index its entry, at its first use: the order of first use orders the table.
  std::uint16_t (*first_use)(PixelMap& map, std::uint8_t index) = nullptr;
  void* owner = nullptr;  // what first_use works on

  // The index to paint for an entry that is not a plain output index: kTransparent, or the output
  // index once the entry is resolved.
  std::uint16_t resolve(std::uint8_t index) {
    std::uint16_t entry = out[index];
    if ((entry & kUnseen) != 0) entry = out[index] = first_use(*this, index);
    return entry;
  }
};

}  // namespace talvinor
