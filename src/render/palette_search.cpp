#include "render/palette_search.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <system_error>
#include <thread>

#include "common/second_thread.h"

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

void PaletteSearch::learn_cells(std::uint32_t first, std::uint32_t end) {
  std::uint8_t list[256];
  for (std::uint32_t cell = first; cell < end; ++cell) {
    const std::uint32_t n = candidates(cell, list);
    // The cell of 8 x 8 x 8 holds 2 x 2 x 2 cells of 4 x 4 x 4.
    const std::uint32_t r = cell >> 10, g = cell >> 5 & 31, b = cell & 31;
    for (std::uint32_t k = 0; k < 8; ++k) {
      const std::uint32_t fine =
          (2 * r + (k >> 2)) << 12 | (2 * g + (k >> 1 & 1)) << 6 | (2 * b + (k & 1));
      fine_[fine] = nearest_in(list, n, static_cast<int>((fine >> 12) << 2 | 2),
                               static_cast<int>((fine >> 6 & 63) << 2 | 2),
                               static_cast<int>((fine & 63) << 2 | 2));
    }
  }
}

void PaletteSearch::learn_every_cell() {
  // Each cell's answers depend on no other cell's: the cells are shared out between threads
  // where they can be had (each writing its own cells' bytes), else learnt here.
  const std::uint32_t parts =
      kSecondThread ? std::max(1u, std::min(kLearningThreads, std::thread::hardware_concurrency()))
                    : 1;
  std::thread threads[kLearningThreads - 1];
  std::uint32_t rest = kCells;  // from here on, the cells no thread took
  for (std::uint32_t p = 1; p < parts; ++p) {
    const std::uint32_t first = kCells * p / parts, end = kCells * (p + 1) / parts;
    try {
      threads[p - 1] = std::thread([this, first, end] { learn_cells(first, end); });
    } catch (const std::system_error&) {
      rest = first;  // no thread to be had: the rest is learnt here
      break;
    }
  }
  learn_cells(0, kCells / parts);
  if (rest < kCells) learn_cells(rest, kCells);
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  std::fill(fine_known_.get(), fine_known_.get() + kFineCells / 64, ~std::uint64_t{0});
  every_cell_learnt_ = true;
}

std::uint32_t PaletteSearch::candidates(std::uint32_t cell, std::uint8_t* list) const {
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
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < count_; ++i) {
    if (least[i] <= bound) list[n++] = static_cast<std::uint8_t>(i);
  }
  assert(n >= 1);
  return n;
}

std::uint32_t PaletteSearch::learn(std::uint32_t cell) {
  if (pool_used_ + 1 + count_ > kPoolBytes) {
    std::fill(cells_.get(), cells_.get() + kCells, 0u);
    pool_used_ = 0;
  }
  // Offset 0 means "not learnt", so a list starts one byte in at the least.
  std::uint8_t* length = pool_.get() + pool_used_;
  const std::uint32_t start = pool_used_ + 1;
  const std::uint32_t n = candidates(cell, pool_.get() + start);
  *length = static_cast<std::uint8_t>(n - 1);
  pool_used_ = start + n;
  cells_[cell] = start;
  return start;
}

}  // namespace talvinor
