// Encoding while the block walk paints the last image: the output's image is written on a thread
// of its own, which takes each canvas row from the canvas file as soon as nothing can paint it
// again. The bytes, and the console lines, are those of encoding after the walk.
#pragma once

#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "encode/row_source.h"
#include "gif/gif_file.h"
#include "platform/platform.h"

namespace talvinor {

class EncodeFollower {
 public:
  EncodeFollower() = default;
  ~EncodeFollower();
  EncodeFollower(const EncodeFollower&) = delete;
  EncodeFollower& operator=(const EncodeFollower&) = delete;

  // Whether a screen this size gains from a second thread, on this machine.
  static bool worth_following(std::uint16_t width, std::uint16_t height);

  // What writes the rest of the output from the canvas's rows (gif_write_image or
  // gif_write_compact), and gives its result.
  using Encode = std::function<int(RowSource& rows)>;

  // Starts the encoder's thread before the canvas file is filled, for a run that the walk is to
  // hand its last image's encoding (start): so the thread's start does not come between the
  // zero-fill and the encoder's first row. Nothing without a second thread.
  void prepare();
  // After prepare, once the canvas file is filled: returns once the thread has begun.
  void wait_until_prepared();

  // Starts writing the rest of the output, the whole screen, when the walk is about to decode the
  // last image that paints the canvas, whose area is current: on the prepared thread, or on a new
  // one. The encoder takes the rows above that image at once, the image's rows as they are
  // written back in their last interlace pass, and the rest after the walk. False, with nothing
  // started, when the image covers less than half of the screen, or the output cannot be cut back
  // to where the encoder begins (a pipe).
  bool start(GifWriter* writer, bool interlaced, Encode encode);
  bool running() const { return encoding_; }

  // The walk met an image after the one followed (the input changed since the first pass): stops
  // the encoder and cuts the output back to where it began. False when that failed.
  bool abandon();

  // After the walk, when every row is final: prints the progress lines as the encoder passes
  // them and gives the encoding's result.
  int finish();

  // For tests: waits until the encoder has taken every final row and waits for the next, or is
  // done.
  void wait_until_encoder_waits();

 private:
  class Rows;
  static void rows_written(void* context, std::uint32_t first, std::uint32_t count);
  void publish(std::uint32_t rows);
  // Called by the encoder: waits until row y is final, and gives how many rows are; 0 once the
  // encoder is to stop.
  std::uint32_t wait_for_row(std::uint32_t y);
  void started_row(std::uint32_t y);
  // The thread: the encoding once start hands it over, unless the follower stops first.
  void serve();
  void stop();

  // Set by start before the thread begins, and read-only until it is joined: both threads read
  // them without the lock (the encoder's rows the canvas file, the fill and its rows; the walk's
  // write-backs the image's top and interlacing).
  GifWriter* writer_ = nullptr;
  platform::NativeFile canvas_file_ = platform::kNoFile;
  std::uint64_t start_offset_ = 0;  // where the encoder's output begins
  std::uint16_t width_ = 0, height_ = 0;
  std::uint32_t image_top_ = 0;
  // The rows that hold the fill for good: never written back before the image, and outside it.
  std::bitset<65536> fill_rows_;
  std::uint8_t fill_ = 0;
  bool interlaced_ = false;

  // The encoder's band of rows, made by the thread as it begins (its pages touched while it waits
  // for the encoding), released by the walk's thread.
  std::vector<std::uint8_t> band_;

  std::thread thread_;     // joined by stop and finish, on the walk's thread
  bool encoding_ = false;  // start has handed the thread an encoding, not yet finished or stopped
  std::mutex mutex_;
  std::condition_variable encoding_given_;  // the prepared thread waits on it for start
  std::condition_variable thread_began_;    // wait_until_prepared waits on it
  std::condition_variable rows_final_;      // the encoder waits on it for rows
  std::condition_variable rows_started_;    // finish waits on it for the encoder's progress
  std::condition_variable encoder_waits_;   // the tests wait on it for the encoder
  // Guarded by mutex_:
  Encode encode_;                   // the encoding handed to the thread, until it takes it
  bool began_ = false;              // the prepared thread has begun
  std::uint32_t final_rows_ = 0;    // rows 0 .. final_rows_ - 1 are final in the canvas file
  std::uint32_t started_rows_ = 0;  // rows the encoder has begun
  std::uint32_t waiting_for_ = 0;   // the row the encoder waits for, once it does
  bool waiting_ = false;
  bool stopping_ = false;
  bool done_ = false;
  int result_ = 0;
};

}  // namespace talvinor
