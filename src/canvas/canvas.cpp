#include "canvas/canvas.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cassert>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace talvinor {

Canvas canvas;

namespace {

// Set while this run holds the canvas file's name under its lock, so that a signal handler knows
// the name is ours to remove.
volatile std::sig_atomic_t g_owns_file = 0;

// Whole rows are moved as a band when the columns outside the area cost less to copy than the
// system calls a band saves.
constexpr std::uint32_t kBandSlackBytes = 8192;

constexpr int kZeroFillRowsPerMessage = 10;

// Rows written back to the file since it was zero-filled. A row never written back holds zeros
// there, so loading it needs no read.
std::bitset<65536> g_row_written;

bool any_row_written(std::uint32_t first, std::uint32_t count) {
  for (std::uint32_t row = first; row < first + count; ++row) {
    if (g_row_written[row]) return true;
  }
  return false;
}

// Holds back the signals whose handler removes the canvas file while the file's name and the
// flag that says it is ours change together, so that no signal finds one without the other.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

void print_open_failure() { std::printf("\a***  Cannot Open the temporary file! ***\n"); }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the canvas file without following a symbolic link and takes its lock before anything can
// truncate it, so that a second run in the same directory, a planted link or the user's own file
// under that name is never damaged. -1 on any refusal.
int open_locked(std::initializer_list<int> user_fds) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = open(kCanvasFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat opened {};
    struct stat named {};
    bool refused =
        flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode);
    for (const int user_fd : user_fds) {
      struct stat user {};
      if (!refused && fstat(user_fd, &user) == 0 && same_file(opened, user)) refused = true;
    }
    if (refused) {
      close(fd);
      return -1;
    }
    // Another run may have removed the name between our open and our lock; then the file we hold
    // is no longer the one the name shows, and we start again.
    if (lstat(kCanvasFileName, &named) == 0 && same_file(opened, named)) return fd;
    close(fd);
  }
  return -1;
}

bool write_all(int fd, const std::uint8_t* bytes, std::size_t count) {
  const ssize_t written = write(fd, bytes, count);
  return written >= 0 && static_cast<std::size_t>(written) == count;
}

off_t file_offset(std::uint32_t row, std::uint32_t column) {
  return static_cast<off_t>(row) * canvas.screen_width + column;
}

// Moves the held rows between row_buffer and the file: whole rows in band mode, else only the
// part of the area's span that lies on the screen.
void transfer_held_rows(bool write_back) {
  std::uint8_t* at = canvas.row_buffer;
  std::size_t bytes = std::size_t{canvas.row_count} * canvas.screen_width;
  off_t offset = file_offset(canvas.cur_row, 0);
  if (canvas.row_stride == 0) {
    at += canvas.area_left;
    bytes = canvas.span_width;
    offset = file_offset(canvas.cur_row, canvas.area_left);
  }
  // Like the rest of the cache, transfers are not checked: the file was zero-filled to its full
  // size when it was made, so a short read or write means the file was tampered with.
  if (write_back) {
    static_cast<void>(pwrite(canvas.canvas_fd, at, bytes, offset));
    for (std::uint32_t row = canvas.cur_row; row < canvas.cur_row + canvas.row_count; ++row) {
      g_row_written[row] = true;
    }
    ++canvas.row_writes;
  } else {
    if (any_row_written(canvas.cur_row, canvas.row_count)) {
      static_cast<void>(pread(canvas.canvas_fd, at, bytes, offset));
    } else {
      std::memset(at, 0, bytes);
    }
    ++canvas.row_reads;
  }
}

bool on_screen(std::uint16_t y, std::uint32_t& row) {
  row = std::uint32_t{y} + canvas.area_top;
  return row < canvas.screen_height && canvas.span_width > 0;
}

std::uint8_t* held_row(std::uint32_t row) {
  canvas_load_row(row, kLoad);
  return canvas.row_buffer + (row - canvas.cur_row) * canvas.row_stride + canvas.area_left;
}

}  // namespace

int canvas_create(std::uint16_t width, std::uint16_t height, std::initializer_list<int> user_fds) {
  canvas.screen_width = width;
  canvas.screen_height = height;
  canvas.area_left = canvas.area_top = canvas.area_width = canvas.area_height = 0;
  canvas.cur_row = 0;
  canvas.row_count = 0;
  canvas.row_dirty = false;
  canvas.span_width = 0;
  canvas.band_rows = 1;
  canvas.row_stride = 0;
  canvas.row_reads = canvas.row_writes = 0;
  g_row_written.reset();

  {
    const SignalsHeld held;
    canvas.canvas_fd = open_locked(user_fds);
    if (canvas.canvas_fd >= 0) g_owns_file = 1;
  }
  if (canvas.canvas_fd < 0) {
    print_open_failure();
    return -1;
  }
  // Only a file left from an earlier run needs truncating. On ext4, truncating a file to zero
  // marks it to be written out when it is closed, so doing it to the fresh file would make the
  // close wait for the whole canvas to reach the disk, although its name is gone by then.
  struct stat opened {};
  if (fstat(canvas.canvas_fd, &opened) != 0 ||
      (opened.st_size != 0 && ftruncate(canvas.canvas_fd, 0) != 0)) {
    canvas_delete();
    print_open_failure();
    return -1;
  }

  std::printf(" creating a temporary disk file %ux%u bytes long\n", unsigned{width},
              unsigned{height});
  // In 64 bits, so that the largest screens still get their note.
  const std::uint64_t mb = (std::uint64_t{width} * height + 1000000) >> 20;
  if (mb > 1) {
    std::printf(" (note that we're talking about a %u+MB file here)\n", static_cast<unsigned>(mb));
  }

  // Rows go out ten at a time where ten fit in the buffer: the same progress lines, and the same
  // failure point to the line, as one write per row, with a tenth of the calls.
  const std::uint32_t rows_per_write =
      std::uint32_t{width} * kZeroFillRowsPerMessage <= kRowBufferBytes ? kZeroFillRowsPerMessage
                                                                        : 1;
  std::memset(canvas.row_buffer, 0,
              std::min<std::uint32_t>(kRowBufferBytes, std::uint32_t{width} * rows_per_write));
  for (std::uint32_t line = 0; line < height;) {
    if (line % kZeroFillRowsPerMessage == 0) {
      std::printf(" ... writing line %u of %u \r", line, unsigned{height});
    }
    const std::uint32_t rows = std::min<std::uint32_t>(rows_per_write, height - line);
    if (!write_all(canvas.canvas_fd, canvas.row_buffer, std::size_t{width} * rows)) {
      std::printf("\a***  Cannot write the temporary file (disk full?) ***\n");
      canvas_delete();
      return -1;
    }
    line += rows;
  }
  std::printf("%38s\r", "");
  return 0;
}

void canvas_set_area(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                     std::uint16_t height, bool rows_in_order) {
  assert(!canvas.row_dirty);
  const std::uint32_t screen_width = canvas.screen_width;
  canvas.area_left = left;
  canvas.area_top = top;
  canvas.area_width = width;
  canvas.area_height = height;
  canvas.row_count = 0;
  canvas.span_width =
      left >= screen_width
          ? 0
          : static_cast<std::uint16_t>(std::min<std::uint32_t>(width, screen_width - left));
  const std::uint32_t rows_on_screen =
      top >= canvas.screen_height ? 0 : std::min<std::uint32_t>(height, canvas.screen_height - top);
  const bool band = canvas.span_width > 0 && rows_on_screen >= 2 &&
                    screen_width - canvas.span_width <= kBandSlackBytes &&
                    (rows_in_order || rows_on_screen * screen_width <= kRowBufferBytes);
  canvas.band_rows = band ? std::min(kRowBufferBytes / screen_width, rows_on_screen) : 1;
  canvas.row_stride = band ? screen_width : 0;
}

void canvas_load_row(std::uint32_t row, int mode) {
  if (mode == kLoad && row - canvas.cur_row < canvas.row_count) return;
  if (canvas.row_dirty) {
    transfer_held_rows(true);
    canvas.row_dirty = false;
  }
  canvas.cur_row = row;
  canvas.row_count = 0;
  if (mode != kLoad || row >= canvas.screen_height) return;
  canvas.row_count = std::min(canvas.band_rows, canvas.screen_height - row);
  transfer_held_rows(false);
}

void canvas_delete() {
  {
    const SignalsHeld held;
    static_cast<void>(unlink(kCanvasFileName));
    g_owns_file = 0;
  }
  static_cast<void>(close(canvas.canvas_fd));
  canvas.canvas_fd = -1;
  canvas.row_count = 0;
  canvas.row_dirty = false;
}

void canvas_unlink_on_signal() {
  if (g_owns_file != 0) static_cast<void>(unlink(kCanvasFileName));
}

std::uint8_t* canvas_paint_row(std::uint16_t y) {
  std::uint32_t row = 0;
  if (!on_screen(y, row)) return nullptr;
  std::uint8_t* at = held_row(row);
  canvas.row_dirty = true;
  return at;
}

const std::uint8_t* canvas_peek_row(std::uint16_t y) {
  std::uint32_t row = 0;
  return on_screen(y, row) ? held_row(row) : nullptr;
}

void canvas_restore_span(std::uint16_t y, std::uint32_t from, std::uint32_t to) {
  std::uint32_t row = 0;
  to = std::min<std::uint32_t>(to, canvas.span_width);
  if (!on_screen(y, row) || row - canvas.cur_row >= canvas.row_count || from >= to) return;
  std::uint8_t* at =
      canvas.row_buffer + (row - canvas.cur_row) * canvas.row_stride + canvas.area_left + from;
  static_cast<void>(
      pread(canvas.canvas_fd, at, to - from, file_offset(row, canvas.area_left + from)));
}

void canvas_put_slow(std::uint8_t value, std::uint16_t x, std::uint16_t y) {
  if (x >= canvas.span_width) return;
  std::uint8_t* at = canvas_paint_row(y);
  if (at != nullptr) at[x] = value;
}

std::uint8_t canvas_get_slow(std::uint16_t x, std::uint16_t y) {
  if (x >= canvas.span_width) return 0;
  const std::uint8_t* at = canvas_peek_row(y);
  return at != nullptr ? at[x] : 0;
}

}  // namespace talvinor
