#include "encode/renumber.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "gif/screen_writer.h"

namespace talvinor {
namespace {

constexpr std::uint32_t kMaxEntries = 256;
constexpr std::uint32_t kColourSlots = 512;  // a hash of the table's colours, at most half full

std::uint32_t colour_at(const std::uint8_t* rgb, std::uint32_t index) {
  return std::uint32_t{rgb[3 * index]} << 16 | std::uint32_t{rgb[3 * index + 1]} << 8 |
         rgb[3 * index + 2];
}

// The table as the designed conversion writes it, 2 ** bits entries (black past count), and
// for each entry the lowest index of the same colour: the colour's one index once duplicates are
// merged.
struct TableColours {
  std::uint8_t rgb[3 * kMaxEntries];
  std::uint8_t first_of[kMaxEntries];
  std::uint32_t distinct = 0;  // colours in the table
  bool duplicates = false;
};

void find_colours(std::uint16_t count, const std::uint8_t* palette, std::uint32_t entries,
                  TableColours& table) {
  const std::uint32_t given = std::min<std::uint32_t>(count, entries);
  std::memcpy(table.rgb, palette, 3 * std::size_t{given});
  std::memset(table.rgb + 3 * given, 0, 3 * std::size_t{entries - given});
  std::uint32_t keys[kColourSlots];
  std::uint16_t firsts[kColourSlots];
  bool taken[kColourSlots] = {};
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint32_t key = colour_at(table.rgb, i);
    std::uint32_t slot = (key * 0x9E3779B1u) >> (32 - 9);
    while (taken[slot] && keys[slot] != key) slot = (slot + 1) % kColourSlots;
    if (!taken[slot]) {
      taken[slot] = true;
      keys[slot] = key;
      firsts[slot] = static_cast<std::uint16_t>(i);
      ++table.distinct;
    } else {
      table.duplicates = true;
    }
    table.first_of[i] = static_cast<std::uint8_t>(firsts[slot]);
  }
}

// The colours the rows show, as they are read.
struct Seen {
  bool pixel[kMaxEntries] = {};   // by canvas byte, unmasked
  bool index[kMaxEntries] = {};   // by masked index
  bool colour[kMaxEntries] = {};  // by the colour's lowest index
  std::uint32_t colours = 0;
  std::uint32_t indices = 0;
  std::uint32_t highest = 0;  // the highest masked index seen
  bool merged = false;        // two indices of one colour seen
};

void note(std::uint8_t pixel, std::uint8_t mask, const TableColours& table, Seen& seen) {
  seen.pixel[pixel] = true;
  const std::uint8_t index = pixel & mask;
  if (seen.index[index]) return;
  seen.index[index] = true;
  ++seen.indices;
  seen.highest = std::max<std::uint32_t>(seen.highest, index);
  const std::uint8_t first = table.first_of[index];
  if (seen.colour[first]) {
    seen.merged = true;
  } else {
    seen.colour[first] = true;
    ++seen.colours;
  }
}

// Notes the pixels of one row. Runs of one byte, most of a flat picture, are passed over 8
// pixels at a time.
void note_row(const std::uint8_t* row, std::uint16_t width, std::uint8_t mask,
              const TableColours& table, Seen& seen) {
  std::uint32_t x = 0;
  std::uint8_t last = row[0];
  if (!seen.pixel[last]) note(last, mask, table, seen);
  for (; x + 8 <= width; x += 8) {
    std::uint64_t word;
    std::memcpy(&word, row + x, 8);
    if (word == last * std::uint64_t{0x0101010101010101}) continue;
    for (std::uint32_t i = 0; i < 8; ++i) {
      if (!seen.pixel[row[x + i]]) note(row[x + i], mask, table, seen);
    }
    last = row[x + 7];
  }
  for (; x < width; ++x) {
    if (!seen.pixel[row[x]]) note(row[x], mask, table, seen);
  }
}

int bits_for(std::uint32_t highest) {
  return std::max(1, static_cast<int>(std::bit_width(highest)));
}

// Entries in plan.rgb for the indices i of the table with first_of[i] == i that are marked in keep,
// in the order of those indices; map takes every canvas byte p to the entry of first_of[p & mask].
// With the table's first_of, that numbers its colours (duplicates merged); with every index its
// own first, its indices.
void number_entries(const TableColours& table, const std::uint8_t* first_of, const bool* keep,
                    std::uint32_t entries, std::uint8_t mask, ColourPlan& plan) {
  std::uint8_t entry_of[kMaxEntries] = {};
  std::uint32_t next = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (first_of[i] != i || !keep[i]) continue;
    entry_of[i] = static_cast<std::uint8_t>(next);
    std::memcpy(plan.rgb.data() + 3 * next, table.rgb + 3 * i, 3);
    ++next;
  }
  for (std::uint32_t p = 0; p < kMaxEntries; ++p) plan.map[p] = entry_of[first_of[p & mask]];
  plan.entries = static_cast<std::uint16_t>(next);
  plan.bits = bits_for_count(plan.entries);
  plan.renumbered = true;
}

// A renumbered row; the encoder takes one row at a time.
std::uint8_t renumbered_row[65536];

}  // namespace

ColourPlan plan_colours(std::uint16_t width, std::uint16_t height, std::uint16_t count,
                        const std::uint8_t* palette, RowSource& rows, ColourPlan* unmerged) {
  assert(count >= 1 && count <= 256);
  const int table_bits = bits_for_count(count);
  const std::uint32_t entries = 1u << table_bits;
  const auto mask = static_cast<std::uint8_t>(entries - 1);
  TableColours table;
  find_colours(count, palette, entries, table);

  ColourPlan plan;
  Seen seen;
  // Once the colours seen need every bit of the table, no table can be shorter: without
  // duplicates nothing can change, and with two indices of one colour seen every colour of the
  // table is numbered, whatever the rest of the rows hold.
  const std::uint32_t half = entries / 2;
  bool whole = false;  // the indices in use need the whole table
  bool stopped = false;
  for (std::uint32_t y = 0; y < height && width > 0; ++y) {
    std::uint8_t fill = 0;
    if (rows.holds_fill(static_cast<std::uint16_t>(y), fill)) {
      if (!seen.pixel[fill]) note(fill, mask, table, seen);
    } else {
      const std::uint8_t* row = rows.row(static_cast<std::uint16_t>(y));
      if (row == nullptr) {
        stopped = true;  // the encoding fails too
        break;
      }
      ++plan.rows_read;
      note_row(row, width, mask, table, seen);
    }
    if (seen.colours > half && (!table.duplicates || seen.merged)) {
      whole = true;
      break;
    }
  }
  if (stopped) seen.highest = mask;
  const int kept_bits = whole ? table_bits : bits_for(seen.highest);
  // Without merges the table can only be cut: after its highest index in use, or down to the
  // indices in use when they need fewer bits.
  std::uint8_t itself[kMaxEntries];
  for (std::uint32_t i = 0; i < kMaxEntries; ++i) itself[i] = static_cast<std::uint8_t>(i);
  ColourPlan without_merges;
  if (!stopped && !whole && seen.indices > 0 && bits_for(seen.indices - 1) < kept_bits) {
    number_entries(table, itself, seen.index, entries, mask, without_merges);
  } else {
    without_merges = keep_indices(count, palette, kept_bits);
  }
  without_merges.rows_read = plan.rows_read;
  if (stopped || !seen.merged) return without_merges;

  bool keep[kMaxEntries];
  for (std::uint32_t i = 0; i < entries; ++i) keep[i] = whole || seen.colour[i];
  number_entries(table, table.first_of, keep, entries, mask, plan);
  plan.merged = true;
  if (unmerged != nullptr) *unmerged = without_merges;
  return plan;
}

ColourPlan keep_indices(std::uint16_t count, const std::uint8_t* palette, int bits) {
  ColourPlan plan;
  plan.bits = bits;
  plan.entries = static_cast<std::uint16_t>(std::min<std::uint32_t>(count, 1u << bits));
  std::memcpy(plan.rgb.data(), palette, 3 * std::size_t{plan.entries});
  return plan;
}

const std::uint8_t* RenumberedRows::row(std::uint16_t y) {
  const std::uint8_t* raw = rows_.row(y);
  if (raw == nullptr) return nullptr;
  for (std::uint32_t x = 0; x < width_; ++x) renumbered_row[x] = map_[raw[x]];
  return renumbered_row;
}

}  // namespace talvinor
