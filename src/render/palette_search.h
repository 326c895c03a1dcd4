// The nearest colour of a palette to any colour: least squared RGB distance, the first entry on a
// tie. Every pixel of a reduced frame asks it, dithered or not.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "render/color.h"

namespace talvinor {

// The colour cube is cut into cells of 8 x 8 x 8; a cell learns, at its first question, which
// entries can be nearest to some colour in it (those no farther from the cell than the cell's
// farthest corner is from the entry nearest to it), and answers from those alone. The answer is
// the one a search of the whole palette gives.
class PaletteSearch {
 public:
  // count entries (1..256) of 3 bytes. false when its tables could not be allocated.
  bool start(const std::uint8_t* rgb, std::uint16_t count);

  std::uint8_t nearest(int red, int green, int blue) {
    const std::uint32_t cell =
        static_cast<std::uint32_t>(red >> 3 << 10 | green >> 3 << 5 | blue >> 3);
    std::uint32_t at = cells_[cell];
    if (at == 0) at = learn(cell);
    const std::uint8_t* list = pool_.get() + at;
    return nearest_in(list, std::uint32_t{list[-1]} + 1, red, green, blue);
  }
  // For dithering, where the error carried on makes up for a near miss: the nearest entry to
  // the middle of the colour's cell of 4 x 4 x 4, learnt at its first question.
  std::uint8_t near(int red, int green, int blue) { return near_cells().near(red, green, blue); }
  // The same answers through the tables themselves, for a loop that asks for every pixel: held
  // in locals, its pointers need not be read again after each index the loop stores.
  class NearCells {
   public:
    std::uint8_t near(int red, int green, int blue) const {
      return at(fine_cell(red, green, blue));
    }
    // The same answer by the cell's number (fine_cell).
    std::uint8_t at(std::uint32_t fine) const {
      if ((known_[fine >> 6] >> (fine & 63) & 1) == 0) return owner_->learn_fine(fine);
      return fine_[fine];
    }
    // The answers by cell number, every one of them learnt (after learn_every_cell): a loop that
    // asks for every pixel of a large frame then needs no test of whether a cell is known.
    const std::uint8_t* learnt() const { return fine_; }

   private:
    friend class PaletteSearch;
    NearCells(PaletteSearch* owner, const std::uint8_t* fine, const std::uint64_t* known)
        : owner_(owner), fine_(fine), known_(known) {}
    PaletteSearch* owner_;
    const std::uint8_t* fine_;
    const std::uint64_t* known_;
  };
  NearCells near_cells() { return NearCells(this, fine_.get(), fine_known_.get()); }
  // Learns every cell of 4 x 4 x 4 at once (262,144 of them: some 35 ms on one thread, shared
  // between up to four), for a frame so large that it would ask most of them anyway.
  void learn_every_cell();
  bool every_cell_learnt() const { return every_cell_learnt_; }
  // The cell of 4 x 4 x 4 a colour (0..255 a channel) falls in: the upper six bits of red, green
  // and blue, red highest.
  static constexpr std::uint32_t kFineCells = 1u << 18;
  static constexpr std::uint32_t fine_cell(int red, int green, int blue) {
    return static_cast<std::uint32_t>(red >> 2 << 12 | green >> 2 << 6 | blue >> 2);
  }
  std::uint8_t nearest(Rgb color) {
    return nearest(red_of(color), green_of(color), blue_of(color));
  }
  // Readies nearest_remembered (after start), whose tables only an undithered frame needs. false
  // when they could not be allocated.
  bool remember();
  // The same answer, remembered by colour: a frame shows the same colours again and again, and
  // an undithered one asks for each of its pixels.
  std::uint8_t nearest_remembered(Rgb color) {
    const std::uint32_t slot = (color * 2654435761u) >> (32 - kMemoBits);
    if (memo_color_[slot] == color + 1) return memo_index_[slot];
    const std::uint8_t found = nearest(color);
    memo_color_[slot] = color + 1;
    memo_index_[slot] = found;
    return found;
  }

  std::uint16_t count() const { return count_; }
  const std::uint8_t* rgb() const { return rgb_; }

 private:
  static constexpr std::uint32_t kCells = 1u << 15;
  // The candidate lists: a length byte (entries - 1) before each. When full, every cell forgets
  // its list and learns it again: the answers stay the same.
  static constexpr std::uint32_t kPoolBytes = 1u << 18;

  // The nearest of the n entries in list (ascending) to a colour.
  std::uint8_t nearest_in(const std::uint8_t* list, std::uint32_t n, int red, int green,
                          int blue) const {
    // The squared distance above the index: the least of these is the nearest entry, the first
    // one on a tie, and taking it needs no branch.
    std::uint32_t best = ~0u;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t* c = rgb_ + 3 * list[i];
      const int dr = red - c[0];
      const int dg = green - c[1];
      const int db = blue - c[2];
      const auto d = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
      best = std::min(best, d << 8 | list[i]);
    }
    return static_cast<std::uint8_t>(best);
  }
  // Into list, the entries that can be nearest to a colour of the cell of 8 x 8 x 8 (ascending);
  // their count (1..count_).
  std::uint32_t candidates(std::uint32_t cell, std::uint8_t* list) const;
  std::uint32_t learn(std::uint32_t cell);
  std::uint8_t learn_fine(std::uint32_t fine);
  // The answers of every cell of 4 x 4 x 4 inside the cells of 8 x 8 x 8 first .. end - 1, from
  // candidate lists of their own: many threads may learn apart cells at once.
  void learn_cells(std::uint32_t first, std::uint32_t end);
  static constexpr std::uint32_t kLearningThreads = 4;

  const std::uint8_t* rgb_ = nullptr;
  std::uint16_t count_ = 0;
  std::unique_ptr<std::uint32_t[]> cells_;  // by cell, where its list starts in the pool; 0: none
  std::unique_ptr<std::uint8_t[]> pool_;
  // By cell of 4 x 4 x 4, its middle's nearest entry, once the bit of the cell is set.
  std::unique_ptr<std::uint8_t[]> fine_;
  std::unique_ptr<std::uint64_t[]> fine_known_;
  bool every_cell_learnt_ = false;
  std::uint32_t pool_used_ = 0;
  // nearest_remembered's answers: by hash of the colour, the colour + 1 (0 for none) and its
  // nearest entry.
  static constexpr std::uint32_t kMemoBits = 14;
  std::unique_ptr<std::uint32_t[]> memo_color_;
  std::unique_ptr<std::uint8_t[]> memo_index_;
};

}  // namespace talvinor
