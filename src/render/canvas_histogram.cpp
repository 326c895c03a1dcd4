#include "render/canvas_histogram.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "canvas/canvas.h"
#include "platform/platform.h"

namespace talvinor {
namespace {

// The browser page's module runs on its worker's one thread: a second one could not start.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool kSecondThread = false;
#else
constexpr bool kSecondThread = true;
#endif

// Below this many pixels the pass takes milliseconds: a thread would cost more than it gains.
constexpr std::uint32_t kSplitPixels = 1u << 20;
constexpr std::uint32_t kBandBytes = 64u << 10;  // what one read of the lower rows brings in

void count_cached_rows(Histogram& histogram, std::uint32_t first, std::uint32_t end) {
  for (std::uint32_t y = first; y < end; ++y) {
    const std::uint8_t* row = canvas_peek_row(static_cast<std::uint16_t>(y));
    if (row != nullptr) histogram.add_row(row, canvas.screen_width);
  }
}

// Rows first .. end - 1 from the canvas file itself, on the second thread: a row never written
// back holds the fill, and needs no read. false when the band could not be allocated.
bool count_file_rows(Histogram& histogram, std::uint32_t first, std::uint32_t end,
                     const std::bitset<65536>& written) {
  const std::uint32_t row_bytes = 3u * canvas.screen_width;
  const std::uint32_t band = std::max<std::uint32_t>(1, kBandBytes / row_bytes);
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                             std::uint8_t[std::size_t{band} * row_bytes]);
  if (!buffer) return false;
  const Rgb fill = rgb_of(canvas.fill_rgb[0], canvas.fill_rgb[1], canvas.fill_rgb[2]);
  for (std::uint32_t y = first; y < end; y += band) {
    const std::uint32_t rows = std::min(band, end - y);
    // Unchecked, as the row cache's reads are: the file has its full size from the fill.
    static_cast<void>(platform::scratch_file_read_at(
        canvas.file, buffer.get(), std::size_t{rows} * row_bytes, std::uint64_t{y} * row_bytes));
    for (std::uint32_t r = 0; r < rows; ++r) {
      if (written[y + r]) {
        histogram.add_row(buffer.get() + std::size_t{r} * row_bytes, canvas.screen_width);
      } else {
        histogram.add(fill, canvas.screen_width);
      }
    }
  }
  return true;
}

}  // namespace

bool count_canvas(Histogram& histogram) {
  const std::uint32_t height = canvas.screen_height;
  const bool split = kSecondThread && std::uint32_t{canvas.screen_width} * height >= kSplitPixels &&
                     std::thread::hardware_concurrency() > 1;
  if (!split) {
    count_cached_rows(histogram, 0, height);
    return true;
  }
  const std::uint32_t middle = height / 2;
  Histogram lower;
  if (!lower.start()) return false;
  const std::bitset<65536> written = canvas_written_rows();
  bool counted = false;
  std::thread thread;
  try {
    thread = std::thread([&] { counted = count_file_rows(lower, middle, height, written); });
  } catch (const std::system_error&) {
    count_cached_rows(histogram, 0, height);  // no thread to be had
    return true;
  }
  count_cached_rows(histogram, 0, middle);
  thread.join();
  // Held exactly on both sides, and together no more colours than the histogram holds exactly:
  // the lower half's colours, in the order it first shows them, are what a pass from the top
  // would add next.
  if (counted && lower.bits() == 8 && histogram.bits() == 8 &&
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
