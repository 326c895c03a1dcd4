// Rows made ahead on a second thread while the encoder writes the ones before: a reduced frame's
// dithering runs beside the encoding of its indices instead of before each row of it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace talvinor {

class RowsAhead {
 public:
  // Makes row y into out (the rows' width in bytes); false when the row did not come, which ends
  // the rows. Rows are made in order from the first, each once, all on the second thread.
  using Make = std::function<bool(std::uint16_t y, std::uint8_t* out)>;

  RowsAhead() = default;
  RowsAhead(const RowsAhead&) = delete;
  RowsAhead& operator=(const RowsAhead&) = delete;
  ~RowsAhead() { stop(); }

  // Whether rows of a picture this size gain from a second thread (and one can be had).
  static bool worth_it(std::uint16_t width, std::uint16_t height);

  // Starts making rows 0 .. height - 1. false when the ring of rows or the thread could not be
  // had; nothing runs then.
  bool start(std::uint16_t width, std::uint16_t height, Make make);
  // Row y, which must not be lower than the row asked for before; nullptr when it did not come.
  // It stays as it is until the next call.
  const std::uint8_t* row(std::uint16_t y);
  // Stops the thread and waits for it; afterwards nothing it touched is in use.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  void run();

  std::uint32_t width_ = 0, height_ = 0;
  std::uint32_t slots_ = 0;  // rows in the ring; row y is held in slot y % slots_
  std::unique_ptr<std::uint8_t[]> ring_;
  Make make_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable made_one_;   // the thread made a row, or gave up
  std::condition_variable freed_one_;  // the encoder moved on, or the thread is to stop
  std::uint32_t made_ = 0;             // rows made
  std::uint32_t held_ = 0;             // the row the encoder holds: rows below it are free
  std::uint32_t wake_at_ = 0;          // the encoder waits for this many rows made; 0: it is not
  bool failed_ = false;                // a row did not come: no more will
  bool stopping_ = false;
};

}  // namespace talvinor
