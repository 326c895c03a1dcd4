#include "render/output_table.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "gif/gif_format.h"

namespace talvinor {
namespace {

constexpr std::uint32_t kBlack = 0;

}  // namespace

std::uint8_t OutputTable::start(const std::uint8_t* global, std::uint16_t count,
                                std::uint8_t background) {
  count_ = 0;
  slot_color_.fill(0);
  if (global == nullptr) count = 0;
  // The global entries keep their indices, duplicates too, so that an image drawn with the global
  // table is painted with its own indices.
  for (std::uint16_t i = 0; i < count; ++i) static_cast<void>(append(color_at(global, i)));
  distinct_prefix_ = 0;
  while (distinct_prefix_ < count_ &&
         place(color_at(rgb_.data(), distinct_prefix_)) == distinct_prefix_) {
    ++distinct_prefix_;
  }
  if (background < count) return background;
  return static_cast<std::uint8_t>(place(kBlack));  // the table is not full: black has room
}

void OutputTable::map_image(PixelMap& map, const std::uint8_t* table, std::uint16_t count,
                            bool global, int transparent) {
  image_table_ = table;
  image_count_ = table == nullptr ? 0 : count;
  map.first_use = first_use;
  map.owner = this;
  // Two plain loops rather than one with a choice per entry: this runs for every image. A local
  // table that repeats the global table's first distinct entries paints those indices as they
  // are, which is what placing each of its colours at its first use would give them.
  const bool repeats_global = !global && table != nullptr && count <= distinct_prefix_ &&
                              std::memcmp(table, rgb_.data(), 3u * count) == 0;
  const std::uint32_t own =
      global || repeats_global
          ? std::min<std::uint32_t>(count, static_cast<std::uint32_t>(map.out.size()))
          : 0;
  for (std::uint32_t i = 0; i < own; ++i) map.out[i] = static_cast<std::uint16_t>(i);
  std::fill(map.out.begin() + own, map.out.end(), PixelMap::kUnseen);
  map.identity = static_cast<std::uint16_t>(own);
  map.key = -1;
  map.key_limit = 0;
  if (transparent >= 0) {
    map.out[static_cast<std::uint8_t>(transparent)] = PixelMap::kTransparent;
    if (transparent < map.identity) {
      map.key = transparent;
      map.key_limit = map.identity;
      map.identity = static_cast<std::uint16_t>(transparent);
    }
  }
}

std::uint16_t OutputTable::first_use(PixelMap& map, std::uint8_t index) {
  auto* self = static_cast<OutputTable*>(map.owner);
  // has_room_for passed the image before it was mapped: its every colour fits.
  std::uint32_t rgb = kBlack;  // an index past the end of its table
  if (self->image_table_ == nullptr) {
    rgb = std::uint32_t{index} * 0x010101u;  // no table at all: the grey (i, i, i)
  } else if (index < self->image_count_) {
    rgb = color_at(self->image_table_, index);
  }
  const std::uint16_t placed = self->place(rgb);
  assert(placed != kNoRoom);
  return placed;
}

std::uint16_t OutputTable::place(std::uint32_t rgb) {
  for (std::uint32_t slot = slot_of(rgb);; slot = (slot + 1) % kSlots) {
    if (slot_color_[slot] == rgb + 1) return slot_index_[slot];
    if (slot_color_[slot] == 0) break;
  }
  if (count_ < kMaxColors) return append(rgb);
  return kNoRoom;
}

bool OutputTable::holds(std::uint32_t rgb) const {
  for (std::uint32_t slot = slot_of(rgb);; slot = (slot + 1) % kSlots) {
    if (slot_color_[slot] == rgb + 1) return true;
    if (slot_color_[slot] == 0) return false;
  }
}

bool OutputTable::has_room_for(const std::uint8_t* table, std::uint16_t count) const {
  // Most images bring no colour of their own: the global table's entries are the output table's
  // first ones, and a local table often repeats them (a memcmp), or holds only colours already
  // held (one lookup an entry, and no sort).
  const bool black_held = count == 256 || holds(kBlack);
  if (table != nullptr && count <= count_ && std::memcmp(table, rgb_.data(), 3u * count) == 0) {
    return black_held || count_ < kMaxColors;
  }
  if (table != nullptr) {
    bool all_held = black_held;
    for (std::uint32_t i = 0; i < count && all_held; ++i) all_held = holds(color_at(table, i));
    if (all_held) return true;
  }
  std::array<std::uint32_t, kMaxColors + 1> colors;
  std::uint32_t n = 0;
  if (table == nullptr) {
    for (std::uint32_t i = 0; i < 256; ++i) colors[n++] = i * 0x010101u;
  } else {
    for (std::uint32_t i = 0; i < count; ++i) colors[n++] = color_at(table, i);
    if (count < 256) colors[n++] = kBlack;
  }
  std::sort(colors.begin(), colors.begin() + n);
  std::uint32_t added = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if ((i == 0 || colors[i] != colors[i - 1]) && !holds(colors[i])) ++added;
  }
  return count_ + added <= kMaxColors;
}

std::uint16_t OutputTable::append(std::uint32_t rgb) {
  const auto index = static_cast<std::uint8_t>(count_++);
  rgb_[3u * index] = static_cast<std::uint8_t>(rgb >> 16);
  rgb_[3u * index + 1] = static_cast<std::uint8_t>(rgb >> 8);
  rgb_[3u * index + 2] = static_cast<std::uint8_t>(rgb);
  // A colour held twice (the global table may repeat one) is found at its first entry.
  std::uint32_t slot = slot_of(rgb);
  while (slot_color_[slot] != 0 && slot_color_[slot] != rgb + 1) slot = (slot + 1) % kSlots;
  if (slot_color_[slot] == 0) {
    slot_color_[slot] = rgb + 1;
    slot_index_[slot] = index;
  }
  return index;
}

std::uint32_t OutputTable::slot_of(std::uint32_t rgb) { return (rgb * 2654435761u) >> 22; }

}  // namespace talvinor
