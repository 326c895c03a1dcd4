#include "driver/encode_follower.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "canvas/canvas.h"
#include "common/second_thread.h"
#include "encode/row_source.h"
#include "platform/platform.h"

namespace talvinor {
namespace {

// Below this many pixels the whole run takes a few milliseconds, and a thread would gain less than
// it costs to start.
constexpr std::uint32_t kFollowedPixels = 1u << 18;

// The progress lines after the walk are printed in bursts of this many rows' worth.
constexpr std::uint32_t kRowsPerWake = 20 * kRowsPerMessage;

}  // namespace

// The encoder's rows: read from the canvas file a band at a time, each once it is final.
class EncodeFollower::Rows : public RowSource {
 public:
  explicit Rows(EncodeFollower& follower)
      : follower_(follower),
        width_(follower.width_),
        band_rows_(
            std::max<std::uint32_t>(1, kRowBufferBytes / std::max<std::uint32_t>(1, width_))),
        buffer_(follower.band_) {}

  void begin_row(std::uint16_t y) override {
    if (y % kRowsPerMessage == 0) follower_.started_row(y);
  }

  bool holds_fill(std::uint16_t y, std::uint8_t& fill) override {
    fill = follower_.fill_;
    return follower_.fill_rows_[y];
  }

  const std::uint8_t* row(std::uint16_t y) override {
    if (y - first_ < count_) return buffer_.data() + std::size_t{y - first_} * width_;
    const std::uint32_t final_rows = follower_.wait_for_row(y);
    if (final_rows == 0) return nullptr;
    first_ = y;
    count_ = std::min(band_rows_, final_rows - y);
    const std::size_t bytes = std::size_t{count_} * width_;
    bool fill = true;
    for (std::uint32_t r = y; r < y + count_ && fill; ++r) fill = follower_.fill_rows_[r];
    if (fill) {
      std::memset(buffer_.data(), follower_.fill_, bytes);
    } else {
      // Unchecked, as the row cache's reads are: the file has its full size from the zero-fill.
      static_cast<void>(platform::scratch_file_read_at(follower_.canvas_file_, buffer_.data(),
                                                       bytes, std::uint64_t{y} * width_));
    }
    return buffer_.data();
  }

 private:
  EncodeFollower& follower_;
  std::uint32_t width_;
  std::uint32_t band_rows_;
  std::vector<std::uint8_t>& buffer_;  // kRowBufferBytes: band_rows_ whole rows
  std::uint32_t first_ = 0;            // the rows held: first_ .. first_ + count_ - 1
  std::uint32_t count_ = 0;
};

EncodeFollower::~EncodeFollower() { stop(); }

bool EncodeFollower::worth_following(std::uint16_t width, std::uint16_t height) {
  return second_thread_runs_beside() && std::uint32_t{width} * height >= kFollowedPixels;
}

bool EncodeFollower::start(GifWriter* writer, bool interlaced, Encode encode) {
  // The encoder gains on the walk only while the image decodes. Where that is a small part of the
  // screen, encoding on another core was measured slower than encoding after the walk (the sparse
  // 16000 x 12000 screen: 9 % slower), and little of it overlaps anyway.
  const std::uint32_t rows_on_screen =
      canvas.area_top >= canvas.screen_height
          ? 0
          : std::min<std::uint32_t>(canvas.area_height, canvas.screen_height - canvas.area_top);
  const std::uint64_t image_pixels = std::uint64_t{canvas.span_width} * rows_on_screen;
  if (image_pixels * 2 < std::uint64_t{canvas.screen_width} * canvas.screen_height) return false;
  if (!platform::is_regular_file(writer->stream) ||
      !platform::stream_offset(writer->stream, start_offset_)) {
    return false;
  }
  writer_ = writer;
  canvas_file_ = canvas.file;
  width_ = canvas.screen_width;
  height_ = canvas.screen_height;
  image_top_ = canvas.area_top;
  fill_ = canvas.fill;
  fill_rows_ = canvas_written_rows();
  fill_rows_.flip();
  for (std::uint32_t row = image_top_; row < image_top_ + rows_on_screen; ++row) {
    fill_rows_[row] = false;
  }
  interlaced_ = interlaced;
  canvas.rows_written = &EncodeFollower::rows_written;
  canvas.rows_written_context = this;
  encoding_ = true;
  const bool prepared = thread_.joinable();
  {
    // A prepared thread waits for the encoding; it reads what was set above once it has it.
    const std::lock_guard<std::mutex> lock(mutex_);
    // The rows above the image are final already, and nothing is dirty: the area was just set.
    final_rows_ = std::min<std::uint32_t>(image_top_, height_);
    started_rows_ = 0;
    waiting_ = false;
    stopping_ = false;
    done_ = false;
    encode_ = std::move(encode);
    if (prepared) encoding_given_.notify_one();
  }
  // The image's first rows come to the file in bands of 1, 2, 4, ... rows.
  canvas.ramp_rows = 1;
  if (!prepared) thread_ = std::thread([this] { serve(); });
  return true;
}

void EncodeFollower::prepare() {
  if (!kSecondThread || thread_.joinable()) return;
  stopping_ = false;
  began_ = false;
  thread_ = std::thread([this] {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      began_ = true;
      thread_began_.notify_all();
    }
    serve();
  });
}

// On the benchmark machine a new thread may wait behind the one that made it until that one
// sleeps (0.04 to 4 ms measured), while a thread that sleeps and is woken gets a core of its own
// in some 0.03 ms. So if the prepared thread has not run by now, this one sleeps until it does.
void EncodeFollower::wait_until_prepared() {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  thread_began_.wait(lock, [&] { return began_; });
}

void EncodeFollower::serve() {
  band_.assign(kRowBufferBytes, 0);
  Encode encode;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    encoding_given_.wait(lock, [&] { return encode_ != nullptr || stopping_; });
    if (encode_ == nullptr) return;
    encode = std::move(encode_);
    encode_ = nullptr;
  }
  Rows rows(*this);
  const int result = encode(rows);
  const std::lock_guard<std::mutex> lock(mutex_);
  result_ = result;
  done_ = true;
  rows_started_.notify_all();
  encoder_waits_.notify_all();
}

// From the walk's thread, after a write-back. A plain image paints its rows once, top to bottom,
// so every row written back is final. An interlaced one paints its odd rows in the last pass only,
// after every even row: its odd row y being written back makes row y + 1 final as well.
void EncodeFollower::rows_written(void* context, std::uint32_t first, std::uint32_t count) {
  auto* follower = static_cast<EncodeFollower*>(context);
  if (!follower->interlaced_) {
    follower->publish(first + count);
  } else if (count == 1 && first >= follower->image_top_ &&
             (first - follower->image_top_) % 2 == 1) {
    follower->publish(first + 2);
  }
}

void EncodeFollower::publish(std::uint32_t rows) {
  rows = std::min<std::uint32_t>(rows, height_);
  const std::lock_guard<std::mutex> lock(mutex_);
  if (rows <= final_rows_) return;
  final_rows_ = rows;
  rows_final_.notify_one();
}

std::uint32_t EncodeFollower::wait_for_row(std::uint32_t y) {
  std::unique_lock<std::mutex> lock(mutex_);
  waiting_for_ = y;
  waiting_ = true;
  encoder_waits_.notify_all();
  rows_final_.wait(lock, [&] { return stopping_ || final_rows_ > y; });
  waiting_ = false;
  return stopping_ ? 0 : final_rows_;
}

void EncodeFollower::wait_until_encoder_waits() {
  std::unique_lock<std::mutex> lock(mutex_);
  encoder_waits_.wait(lock, [&] { return done_ || (waiting_ && waiting_for_ >= final_rows_); });
}

void EncodeFollower::started_row(std::uint32_t y) {
  const std::lock_guard<std::mutex> lock(mutex_);
  started_rows_ = y + 1;
  // The waiting progress lines are woken a few at a time, not for every one.
  if (y % kRowsPerWake == 0) rows_started_.notify_one();
}

void EncodeFollower::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    rows_final_.notify_one();
    encoding_given_.notify_one();
  }
  thread_.join();
  encoding_ = false;
  encode_ = nullptr;
  canvas.rows_written = nullptr;
}

bool EncodeFollower::abandon() {
  stop();
  return platform::truncate_stream(writer_->stream, start_offset_);
}

int EncodeFollower::finish() {
  canvas.rows_written = nullptr;
  publish(height_);
  // The progress lines, each once the encoder has begun its row, as encoding after the walk
  // prints them; a failed write stops them where it stopped the encoder.
  for (std::uint32_t y = 0; y < height_; y += kRowsPerMessage) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      rows_started_.wait(lock, [&] { return done_ || started_rows_ > y; });
      if (started_rows_ <= y) break;
    }
    print_encoder_progress(y, height_);
  }
  thread_.join();
  encoding_ = false;
  return result_;
}

}  // namespace talvinor
