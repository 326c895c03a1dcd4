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
// The most bands the rows are cut into, each counted on a thread of its own: beyond four, the
// pass (some 0.5 s on one thread for a 16000 x 12000 screen) gains little more, and each band
// holds a histogram of its own.
constexpr std::uint32_t kMostBands = 4;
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
  const std::uint32_t bands = second_thread_runs_beside() &&
                                      std::uint32_t{canvas.screen_width} * height >= kSplitPixels &&
                                      canvas.screen_width <= kWidestRow
                                  ? std::min(kMostBands, std::thread::hardware_concurrency())
                                  : 1;
  if (bands < 2) {
    count_cached_rows(histogram, 0, height);
    return true;
  }
  // Band b holds rows first[b] .. first[b + 1] - 1; this thread counts band 0, each other band
  // its own thread into a histogram of its own, allocated here, so that the threads ask for no
  // memory of their own.
  std::uint32_t first[kMostBands + 1];
  for (std::uint32_t b = 0; b <= bands; ++b) first[b] = height * b / bands;
  Histogram lower[kMostBands - 1];
  std::unique_ptr<std::uint8_t[]> buffers[kMostBands - 1];
  for (std::uint32_t b = 1; b < bands; ++b) {
    buffers[b - 1].reset(new (std::nothrow) std::uint8_t[3u * kChunkPixels]);
    if (!lower[b - 1].start() || !buffers[b - 1]) return false;
  }
  const std::bitset<65536> written = canvas_written_rows();
  std::thread threads[kMostBands - 1];
  bool started = true;
  for (std::uint32_t b = 1; b < bands && started; ++b) {
    try {
      threads[b - 1] = std::thread([&, b] {
        count_file_rows(lower[b - 1], buffers[b - 1].get(), first[b], first[b + 1], written);
      });
    } catch (const std::system_error&) {
      started = false;  // no thread to be had: the rows are counted here below
    }
  }
  count_cached_rows(histogram, 0, first[1]);
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  // Held exactly in every band, and together no more colours than the histogram holds exactly:
  // each band's colours, in the order it first shows them, are what a pass from the top would
  // add next.
  std::uint32_t together = histogram.size();
  bool exact = started && histogram.bits() == 8;
  for (std::uint32_t b = 1; b < bands; ++b) {
    together += lower[b - 1].size();
    exact = exact && lower[b - 1].bits() == 8;
  }
  if (!exact || together > Histogram::kMaxEntries) {
    count_cached_rows(histogram, first[1], height);
    return true;
  }
  for (std::uint32_t b = 1; b < bands; ++b) {
    for (std::uint32_t i = 0; i < lower[b - 1].size(); ++i) {
      histogram.add(lower[b - 1].entry(i).key, lower[b - 1].entry(i).count);
    }
  }
  return true;
}

}  // namespace talvinor
