#include "render/palette_search.h"

#include <algorithm>
#include <cassert>
#include <new>

namespace talvinor {
namespace {

// The least and the greatest squared distance from a channel value v to the values lo..hi.
void channel_bounds(int v, int lo, int hi, std::uint32_t& least, std::uint32_t& most) {
  const int near = v < lo ? lo - v : v > hi ? v - hi : 0;
  const int far = std::max(v - lo, hi - v);
  least += static_cast<std::uint32_t>(near * near);
  most += static_cast<std::uint32_t>(far * far);
}

}  // namespace

bool PaletteSearch::start(const std::uint8_t* rgb, std::uint16_t count) {
  assert(count >= 1 && count <= 256);
  if (!cells_) cells_.reset(new (std::nothrow) std::uint32_t[kCells]);
  if (!pool_) pool_.reset(new (std::nothrow) std::uint8_t[kPoolBytes]);
  if (!fine_) fine_.reset(new (std::nothrow) std::uint8_t[kFineCells]);
  if (!fine_known_) fine_known_.reset(new (std::nothrow) std::uint64_t[kFineCells / 64]);
  if (!cells_ || !pool_ || !fine_ || !fine_known_) return false;
  std::fill(fine_known_.get(), fine_known_.get() + kFineCells / 64, 0u);
  every_cell_learnt_ = false;
  if (memo_color_) std::fill(memo_color_.get(), memo_color_.get() + (1u << kMemoBits), 0u);
  rgb_ = rgb;
  count_ = count;
  std::fill(cells_.get(), cells_.get() + kCells, 0u);
  pool_used_ = 0;
  return true;
}

bool PaletteSearch::remember() {
  if (!memo_color_) memo_color_.reset(new (std::nothrow) std::uint32_t[1u << kMemoBits]);
  if (!memo_index_) memo_index_.reset(new (std::nothrow) std::uint8_t[1u << kMemoBits]);
  if (!memo_color_ || !memo_index_) return false;
  std::fill(memo_color_.get(), memo_color_.get() + (1u << kMemoBits), 0u);
  return true;
}

std::uint8_t PaletteSearch::learn_fine(std::uint32_t fine) {
  const std::uint8_t found =
      nearest(static_cast<int>((fine >> 12) << 2 | 2), static_cast<int>((fine >> 6 & 63) << 2 | 2),
              static_cast<int>((fine & 63) << 2 | 2));
  fine_[fine] = found;
  fine_known_[fine >> 6] |= std::uint64_t{1} << (fine & 63);
  return found;
}

void PaletteSearch::learn_every_cell() {
  for (std::uint32_t fine = 0; fine < kFineCells; ++fine) {
    if ((fine_known_[fine >> 6] >> (fine & 63) & 1) == 0) learn_fine(fine);
  }
  every_cell_learnt_ = true;
}

std::uint32_t PaletteSearch::learn(std::uint32_t cell) {
  const int lo[3] = {static_cast<int>(cell >> 10 << 3), static_cast<int>((cell >> 5 & 31) << 3),
                     static_cast<int>((cell & 31) << 3)};
  std::uint32_t least[256];
  std::uint32_t bound = ~0u;  // the nearest entry's distance to the cell's farthest corner
  for (std::uint32_t i = 0; i < count_; ++i) {
    std::uint32_t near = 0;
    std::uint32_t far = 0;
    for (std::uint32_t c = 0; c < 3; ++c)
      channel_bounds(rgb_[3 * i + c], lo[c], lo[c] + 7, near, far);
    least[i] = near;
    bound = std::min(bound, far);
  }
  if (pool_used_ + 1 + count_ > kPoolBytes) {
    std::fill(cells_.get(), cells_.get() + kCells, 0u);
    pool_used_ = 0;
  }
  // Offset 0 means "not learnt", so a list starts one byte in at the least.
  std::uint8_t* length = pool_.get() + pool_used_;
  const std::uint32_t start = pool_used_ + 1;
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < count_; ++i) {
    if (least[i] <= bound) pool_[start + n++] = static_cast<std::uint8_t>(i);
  }
  assert(n >= 1);
  *length = static_cast<std::uint8_t>(n - 1);
  pool_used_ = start + n;
  cells_[cell] = start;
  return start;
}

}  // namespace talvinor
