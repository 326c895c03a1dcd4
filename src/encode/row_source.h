// Where an encoder takes the rows it writes from, one after another from the top.
#pragma once

#include <cstdint>

namespace talvinor {

constexpr int kRowsPerMessage = 10;  // the encoder's progress line comes every this many rows

// The encoder's progress line, as it begins row y of height.
void print_encoder_progress(std::uint32_t y, std::uint32_t height);

class RowSource {
 public:
  virtual ~RowSource() = default;
  // The encoder begins row y: the rows are begun in order from row 0, each once.
  virtual void begin_row(std::uint16_t y) = 0;
  // Row y of the area being written (span_width bytes), in any order; nullptr when the rows stop
  // coming, which ends the encoding as a failed write would.
  virtual const std::uint8_t* row(std::uint16_t y) = 0;
  // Whether row y is known to hold only the value fill, without reading it (a reader that only
  // looks for the values in use passes over it); false when that is not known.
  virtual bool holds_fill(std::uint16_t /*y*/, std::uint8_t& /*fill*/) { return false; }
};

// The canvas's current area through its row cache, with the encoder's progress line every ten
// rows: what the run writes once the block walk is over.
class CanvasRows : public RowSource {
 public:
  explicit CanvasRows(std::uint16_t height) : height_(height) {}
  void begin_row(std::uint16_t y) override;
  const std::uint8_t* row(std::uint16_t y) override;
  bool holds_fill(std::uint16_t y, std::uint8_t& fill) override;

 private:
  std::uint16_t height_;
};

}  // namespace talvinor
