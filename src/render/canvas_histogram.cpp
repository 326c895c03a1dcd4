#include "render/canvas_histogram.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "canvas/canvas.h"
#include "common/second_thread.h"
#include "platform/platform.h"

namespace talvinor {
namespace {

// Below this many pixels the pass takes milliseconds: a thread would cost more than it gains.
constexpr std::uint32_t kSplitPixels = 1u << 20;
// What one read of the lower rows brings in: whole rows, or on a wide screen part of one (a run
// cut in two is counted in two parts, which adds up the same).
constexpr std::uint32_t kChunkPixels = 16384;

// On the widest screens every row-sized buffer is at its largest and the peak near 4 MiB: there
// the second histogram is not held.
constexpr std::uint32_t kWidestRow = 32768;

void count_cached_rows(Histogram& histogram, std::uint32_t first, std::uint32_t end) {
  for (std::uint32_t y = first; y < end; ++y) {
    const std::uint8_t* row = canvas_peek_row(static_cast<std::uint16_t>(y));
    if (row != nullptr) histogram.add_row(row, canvas.screen_width);
  }
}

// Rows first .. end - 1 from the canvas file itself, on the second thread, through buffer
// (kChunkPixels pixels): a row never written back holds the fill, and needs no read.
void count_file_rows(Histogram& histogram, std::uint8_t* buffer, std::uint32_t first,
                     std::uint32_t end, const std::bitset<65536>& written) {
  const std::uint32_t width = canvas.screen_width;
  const Rgb fill = rgb_of(canvas.fill_rgb[0], canvas.fill_rgb[1], canvas.fill_rgb[2]);
  const std::uint32_t band = std::max<std::uint32_t>(1, kChunkPixels / width);
  for (std::uint32_t y = first; y < end; y += band) {
    const std::uint32_t rows = std::min(band, end - y);
    for (std::uint32_t x = 0; x < width; x += kChunkPixels) {
      const std::uint32_t pixels = rows > 1 ? rows * width : std::min(kChunkPixels, width - x);
      // Unchecked, as the row cache's reads are: the file has its full size from the fill.
      static_cast<void>(platform::scratch_file_read_at(
          canvas.file, buffer, 3u * std::size_t{pixels}, 3u * (std::uint64_t{y} * width + x)));
      for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint32_t n = rows > 1 ? width : pixels;
        if (written[y + r]) {
          histogram.add_row(buffer + 3u * std::size_t{r} * width, n);
        } else {
          histogram.add(fill, n);
        }
      }
    }
  }
}

}  // namespace

bool count_canvas(Histogram& histogram) {
  assert(canvas.pixel_bytes == 3);
  const std::uint32_t height = canvas.screen_height;
  const bool split = second_thread_runs_beside() &&
                     std::uint32_t{canvas.screen_width} * height >= kSplitPixels &&
                     canvas.screen_width <= kWidestRow;
  if (!split) {
    count_cached_rows(histogram, 0, height);
    return true;
  }
  const std::uint32_t middle = height / 2;
  // Allocated here, so that the second thread asks for no memory of its own.
  Histogram lower;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[3u * kChunkPixels]);
  if (!lower.start() || !buffer) return false;
  const std::bitset<65536> written = canvas_written_rows();
  std::thread thread;
  try {
    thread = std::thread([&] { count_file_rows(lower, buffer.get(), middle, height, written); });
  } catch (const std::system_error&) {
    count_cached_rows(histogram, 0, height);  // no thread to be had
    return true;
  }
  count_cached_rows(histogram, 0, middle);
  thread.join();
  // Held exactly on both sides, and together no more colours than the histogram holds exactly:
  // the lower half's colours, in the order it first shows them, are what a pass from the top
  // would add next.
  if (lower.bits() == 8 && histogram.bits() == 8 &&
      histogram.size() + lower.size() <= Histogram::kMaxEntries) {
    for (std::uint32_t i = 0; i < lower.size(); ++i) {
      histogram.add(lower.entry(i).key, lower.entry(i).count);
    }
  } else {
    count_cached_rows(histogram, middle, height);
  }
  return true;
}

}  // namespace talvinor
