/*
 * Counts a frame's pixels by colour, using an open-addressed hash table of indices into a dense
 * array of entries. add_row gathers runs for add, which makes a key at the current precision for
 * cell_of to find or insert. When a new key meets a full array, drop_a_bit merges entries one bit
 * coarser and the search restarts. start must succeed first, and calling it again empties the
 * histogram.
 */
#include "render/histogram.h"

#include <algorithm>
#include <cassert>
#include <new>

namespace talvinor {
namespace {

std::uint32_t slot_of(Rgb key, std::uint32_t bits) { return (key * 2654435761u) >> (32 - bits); }

Rgb key_of(Rgb color, int bits) {
  const int shift = 8 - bits;
  return rgb_of(static_cast<std::uint32_t>(red_of(color) >> shift),
                static_cast<std::uint32_t>(green_of(color) >> shift),
                static_cast<std::uint32_t>(blue_of(color) >> shift));
}

}  // namespace

bool Histogram::start() {
  if (!entries_) entries_.reset(new (std::nothrow) Entry[kMaxEntries]);
  if (!slots_) slots_.reset(new (std::nothrow) std::uint16_t[kSlots]);
  if (!entries_ || !slots_) return false;
  std::fill(slots_.get(), slots_.get() + kSlots, kEmpty);
  size_ = 0;
  bits_ = 8;
  return true;
}

// The reference holds only until the next call, since a merge moves entries. Probing ends because
// at most half the slots are taken.
Histogram::Entry& Histogram::cell_of(Rgb key) {
  for (;;) {
    std::uint32_t slot = slot_of(key, kSlotBits);
    for (;; slot = (slot + 1) & (kSlots - 1)) {
      const std::uint16_t at = slots_[slot];
      if (at == kEmpty) break;
      if (entries_[at].key == key) return entries_[at];
    }
    if (size_ < kMaxEntries) {
      slots_[slot] = static_cast<std::uint16_t>(size_);
      Entry& entry = entries_[size_++];
      entry = Entry{key, 0, {0, 0, 0}};
      return entry;
    }
    // Full: one bit less of each channel, and look again for the colour's coarser cell.
    drop_a_bit();
    // The stored keys have just lost a bit, so this one must too: a channel of 201 becomes 100,
    // then 50, the same as 201 >> 2.
    key = rgb_of(static_cast<std::uint32_t>(red_of(key) >> 1),
                 static_cast<std::uint32_t>(green_of(key) >> 1),
                 static_cast<std::uint32_t>(blue_of(key) >> 1));
  }
}

void Histogram::drop_a_bit() {
  // At 4 bits only 4096 keys exist, too few to fill the entries, so bits_ never falls below 4.
  assert(bits_ > 1);
  --bits_;
  std::fill(slots_.get(), slots_.get() + kSlots, kEmpty);
  // Merged in place: entry i moves to an index no higher than its own, so it is read before any
  // entry lands on it.
  const std::uint32_t old_size = size_;
  size_ = 0;
  for (std::uint32_t i = 0; i < old_size; ++i) {
    // A copy, because until two entries merge size_ equals i, and the new entry below would zero
    // the counts being read.
    const Entry old = entries_[i];
    const Rgb key = rgb_of(static_cast<std::uint32_t>(red_of(old.key) >> 1),
                           static_cast<std::uint32_t>(green_of(old.key) >> 1),
                           static_cast<std::uint32_t>(blue_of(old.key) >> 1));
    std::uint32_t slot = slot_of(key, kSlotBits);
    while (slots_[slot] != kEmpty && entries_[slots_[slot]].key != key) {
      slot = (slot + 1) & (kSlots - 1);
    }
    if (slots_[slot] == kEmpty) {
      slots_[slot] = static_cast<std::uint16_t>(size_);
      entries_[size_++] = Entry{key, 0, {0, 0, 0}};
    }
    Entry& merged = entries_[slots_[slot]];
    merged.count += old.count;
    for (int c = 0; c < 3; ++c) merged.sum[c] += old.sum[c];
  }
}

void Histogram::add(Rgb color, std::uint32_t count) {
  // A cell made for no pixels would have mean divide by zero.
  if (count == 0) return;
  Entry& entry = cell_of(key_of(color, bits_));
  entry.count += count;
  // The sums take the full channels, not the shifted key, so coarser cells still give the true
  // mean.
  entry.sum[0] += std::uint64_t{count} * static_cast<std::uint32_t>(red_of(color));
  entry.sum[1] += std::uint64_t{count} * static_cast<std::uint32_t>(green_of(color));
  entry.sum[2] += std::uint64_t{count} * static_cast<std::uint32_t>(blue_of(color));
}

void Histogram::add_row(const std::uint8_t* rgb, std::uint32_t n) {
  std::uint32_t x = 0;
  while (x < n) {
    const Rgb color = rgb_at(rgb, x);
    std::uint32_t run = 1;
    while (x + run < n && rgb_at(rgb, x + run) == color) ++run;
    add(color, run);
    x += run;
  }
}

}  // namespace talvinor
