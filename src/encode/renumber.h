// Compact mode's colour table: the canvas's indices numbered again so that the table is as short
// as the picture allows, while every pixel keeps its colour.
#pragma once

#include <array>
#include <cstdint>

#include "encode/row_source.h"

namespace talvinor {

// What the compact writer writes for the canvas's colours.
struct ColourPlan {
  int bits = 1;               // the output table holds 2 ** bits entries, 1..8
  std::uint16_t entries = 0;  // of rgb, 1..256; the table is padded with zero entries after them
  std::array<std::uint8_t, 768> rgb{};
  bool renumbered = false;              // false: every pixel keeps its index, masked into the table
  bool merged = false;                  // renumbered with indices of one colour merged
  std::array<std::uint8_t, 256> map{};  // renumbered: by canvas pixel, its index in rgb
  std::uint32_t rows_read = 0;  // canvas rows read to choose (not those known to hold the fill)
};

// Chooses the output table for a canvas of width x height whose pixels index a table of count
// entries of palette (pixels past 2 ** bits_for_count(count) masked into it, entries past count
// black, as the designed conversion writes them). The canvas's indices stay as they are unless
// renumbering makes the output smaller: when a shorter table holds the indices in use (unused
// ones dropped), or two indices in use have the same colour (merged into one). Renumbered, the
// entries in use take 0, 1, ... in the order of their lowest index in the table, and the table is
// the smallest power of two that holds them; when the colours in use need as many bits as the
// whole table, every colour of the table keeps an entry (duplicates still merged), which costs
// nothing and lets the reading stop. A plan that merges gives in unmerged (when not nullptr) the
// plan without merges, since merged indices do not always encode shorter. The rows are read from
// the top only as far as the choice needs: a picture that already shows more than half the
// table's colours, through a table without duplicates, stops at that row; a row the source knows
// to hold the fill alone is not read. A row that does not come leaves the indices as they are.
ColourPlan plan_colours(std::uint16_t width, std::uint16_t height, std::uint16_t count,
                        const std::uint8_t* palette, RowSource& rows,
                        ColourPlan* unmerged = nullptr);

// The plan that keeps the indices, with the first entries of palette (count of them) in a table
// of 2 ** bits.
ColourPlan keep_indices(std::uint16_t count, const std::uint8_t* palette, int bits);

// The rows of another source with every pixel renumbered through a plan's map.
class RenumberedRows : public RowSource {
 public:
  RenumberedRows(RowSource& rows, const ColourPlan& plan, std::uint16_t width)
      : rows_(rows), map_(plan.map), width_(width) {}
  void begin_row(std::uint16_t y) override { rows_.begin_row(y); }
  const std::uint8_t* row(std::uint16_t y) override;

 private:
  RowSource& rows_;
  const std::array<std::uint8_t, 256>& map_;
  std::uint16_t width_;
};

}  // namespace talvinor
