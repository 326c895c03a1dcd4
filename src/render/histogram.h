// The colours of one frame and how many pixels show each, in bounded memory: a pass over the
// frame's rows fills it, and the quantizer chooses the output's colours from it.
#pragma once

#include <cstdint>
#include <memory>

#include "render/color.h"

namespace talvinor {

// Colours are held exactly while they fit; past kMaxEntries the histogram holds fewer bits of
// each channel, merging the colours that then share a cell, until they fit again. A cell keeps
// the sums of its pixels' channels, so its mean is the mean of the pixels it stands for.
class Histogram {
 public:
  static constexpr std::uint32_t kMaxEntries = 16384;

  struct Entry {
    Rgb key;               // the cell: each channel shifted right by 8 - bits()
    std::uint32_t count;   // pixels in the cell; a frame holds fewer than 2 ** 32
    std::uint64_t sum[3];  // of red, green and blue over those pixels
  };

  // false when its tables could not be allocated (nothing is held then).
  bool start();
  void add(Rgb color, std::uint32_t count);
  // n pixels of 3 bytes each (red, green, blue); a run of one colour is counted at once.
  void add_row(const std::uint8_t* rgb, std::uint32_t n);

  std::uint32_t size() const { return size_; }
  int bits() const { return bits_; }  // 8 while every colour is held exactly
  const Entry& entry(std::uint32_t i) const { return entries_[i]; }
  // The mean colour of entry i, channel c (0 red, 1 green, 2 blue).
  double mean(std::uint32_t i, int c) const {
    return static_cast<double>(entries_[i].sum[c]) / entries_[i].count;
  }

 private:
  static constexpr std::uint32_t kSlotBits = 15;  // twice kMaxEntries slots: probe runs stay short
  static constexpr std::uint32_t kSlots = 1u << kSlotBits;
  static constexpr std::uint16_t kEmpty = 0xFFFF;

  Entry& cell_of(Rgb key);
  void drop_a_bit();

  std::unique_ptr<Entry[]> entries_;
  std::unique_ptr<std::uint16_t[]> slots_;  // by hash of the key, the entry's index or kEmpty
  std::uint32_t size_ = 0;
  int bits_ = 8;
};

}  // namespace talvinor
