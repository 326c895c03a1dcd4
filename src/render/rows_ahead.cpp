#include "render/rows_ahead.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "common/second_thread.h"

namespace talvinor {
namespace {

// Below this many pixels a reduced frame takes milliseconds, and the thread would cost more than
// it gains.
constexpr std::uint32_t kAheadPixels = 1u << 18;

// The ring's size: enough rows that neither side waits on the other's every row, bounded so that
// the widest screen's rows stay small beside the rest of the work space.
constexpr std::uint32_t kRingBytes = 128u << 10;
constexpr std::uint32_t kLeastSlots = 2;

// On the widest screens every row-sized buffer (the error row, the row cache, the encoder's rows)
// is at its largest, and the peak near 4 MiB: there the rows are made as they are asked for, and
// the ring is not held.
constexpr std::uint32_t kWidestRow = 32768;

}  // namespace

bool RowsAhead::worth_it(std::uint16_t width, std::uint16_t height) {
  return second_thread_runs_beside() && std::uint32_t{width} * height >= kAheadPixels &&
         width <= kWidestRow;
}

bool RowsAhead::start(std::uint16_t width, std::uint16_t height, Make make) {
  stop();
  width_ = std::max<std::uint32_t>(width, 1);
  height_ = height;
  const std::uint32_t slots = std::max(kLeastSlots, kRingBytes / width_);
  if (!ring_ || slots_ != slots) {
    ring_.reset(new (std::nothrow) std::uint8_t[std::size_t{slots} * width_]);
    slots_ = ring_ ? slots : 0;
  }
  if (!ring_) return false;
  make_ = std::move(make);
  made_ = 0;
  held_ = 0;
  wake_at_ = 0;
  failed_ = false;
  stopping_ = false;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;  // no thread to be had: the rows are made as they are asked for
  }
  return true;
}

void RowsAhead::run() {
  for (std::uint32_t y = 0; y < height_; ++y) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Row y takes the slot of row y - slots_, free once the encoder holds a later row.
      freed_one_.wait(lock, [&] { return stopping_ || y < held_ + slots_; });
      if (stopping_) return;
    }
    const bool made =
        make_(static_cast<std::uint16_t>(y), ring_.get() + std::size_t{y % slots_} * width_);
    bool wake = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (made) {
        made_ = y + 1;
      } else {
        failed_ = true;
      }
      wake = !made || made_ >= wake_at_;
    }
    if (wake) made_one_.notify_one();
    if (!made) return;
  }
}

const std::uint8_t* RowsAhead::row(std::uint16_t y) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (y != held_) {
    held_ = y;
    lock.unlock();
    freed_one_.notify_one();
    lock.lock();
  }
  if (made_ <= y && !failed_) {
    // Woken once half the ring is made (or the rows end), not for every row: the encoder, which
    // waits here, is the faster side, and each wake costs the thread that makes the rows a system
    // call. Not once the whole ring is: the thread would then wait for a free slot every time,
    // for as long as the encoder takes to wake.
    wake_at_ = std::min(y + std::max<std::uint32_t>(1, slots_ / 2), height_);
    made_one_.wait(lock, [&] { return made_ >= wake_at_ || failed_; });
    wake_at_ = 0;
  }
  if (made_ <= y) return nullptr;
  return ring_.get() + std::size_t{y % slots_} * width_;
}

void RowsAhead::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  freed_one_.notify_one();
  thread_.join();
  make_ = nullptr;
}

}  // namespace talvinor
