// Render mode's colours: the output's one table, and each image's pixel map into it.
#pragma once

#include <array>
#include <cstdint>

#include "common/pixel_map.h"

namespace talvinor {

// The output table holds the global table's entries first, then every further colour in the order
// of its first use, up to 256. An image whose colours might not all fit is never mapped into it:
// the canvas holds colours from that image on (RenderState), so every colour placed has room.
class OutputTable {
 public:
  static constexpr std::uint16_t kMaxColors = 256;
  static constexpr std::uint16_t kNoRoom = 0x400;  // what place gives for a colour that has none

  // Starts the table with the global table's count entries (none when global is nullptr), and
  // places the background: the global entry at background, or black when there is no global
  // table or the index is past its end. Gives the background's output index.
  std::uint8_t start(const std::uint8_t* global, std::uint16_t count, std::uint8_t background);

  // Readies map for one image. table is the image's own table of count entries (its local table,
  // or the global one when global is true), or nullptr for an image with neither: then index i
  // is the grey (i, i, i). An index past the table's end is black. transparent < 0 for none.
  // The map reads table until the image is decoded.
  void map_image(PixelMap& map, const std::uint8_t* table, std::uint16_t count, bool global,
                 int transparent);

  // The output index of a colour, placed at the end of the table when new and there is room;
  // kNoRoom when not.
  std::uint16_t place(std::uint32_t rgb);

  // Whether every colour an image drawn with table (count entries, nullptr for an image with
  // neither table) may paint is held or has room: its entries, black for an index past them, and
  // for an image without a table the 256 greys. When not, the canvas must hold colours instead.
  bool has_room_for(const std::uint8_t* table, std::uint16_t count) const;

  std::uint16_t count() const { return count_; }
  const std::uint8_t* rgb() const { return rgb_.data(); }

 private:
  static std::uint16_t first_use(PixelMap& map, std::uint8_t index);
  static std::uint32_t slot_of(std::uint32_t rgb);  // the top bits of a multiplicative hash
  std::uint16_t append(std::uint32_t rgb);
  bool holds(std::uint32_t rgb) const;

  std::array<std::uint8_t, 3 * kMaxColors> rgb_{};
  std::uint16_t count_ = 0;
  // Open addressing over the held colours: by slot, the colour + 1 (0 for an empty slot) and its
  // index. Four times the table's size, so a probe run stays short.
  static constexpr std::uint32_t kSlots = 1024;  // slot_of gives 10 bits
  std::array<std::uint32_t, kSlots> slot_color_{};
  std::array<std::uint8_t, kSlots> slot_index_{};
  // The leading global entries that each hold their colour first: an image whose local table
  // repeats up to this many of them paints those indices as they are.
  std::uint16_t distinct_prefix_ = 0;
  // The image being decoded.
  const std::uint8_t* image_table_ = nullptr;
  std::uint16_t image_count_ = 0;
};

}  // namespace talvinor
