// Packing LZW codes into the output's data sub-blocks.
#pragma once

#include <cstdint>

#include "common/work_tables.h"
#include "gif/gif_file.h"

namespace talvinor {

// A sub-block goes out once the byte being filled lies past this index, so it holds 251 or 252
// data bytes and never reaches the limit of 255.
constexpr std::int16_t kLastFillIndex = 251;

// Writes the assembled sub-block and starts the next with the partly filled byte. 0, or -1 when
// the write failed (the sub-block is lost, packing goes on).
int write_sub_block(GifFile* file, bool end);

// The packer's cursor and the code width, held in locals by a loop that emits many codes between
// the points where the file's fields must be current (hand_back() puts the cursor back), so that
// the cursor makes no memory round trip at every code.
struct CodeCursor {
  explicit CodeCursor(const GifFile* file)
      : byte_pos(static_cast<std::uint32_t>(file->byte_pos)),
        bit_pos(static_cast<std::uint32_t>(file->bit_pos)),
        code_size(static_cast<const EncodeTables*>(file->tables)->code_size) {}

  void hand_back(GifFile* file) const {
    file->byte_pos = static_cast<std::int16_t>(byte_pos);
    file->bit_pos = static_cast<std::int16_t>(bit_pos);
  }

  // Places a code of code_size bits at the cursor and moves it on. Above its bit_pos bits the
  // byte being filled is zero, and so is every byte behind it: the code (at most 19 bits once
  // shifted) is ORed into the first byte and stored into the next two.
  void place(GifFile* file, std::uint32_t code) {
    std::uint8_t* at = file->block + byte_pos;
    const std::uint32_t bits = code << bit_pos;
    at[0] = static_cast<std::uint8_t>(at[0] | (bits & 0xFF));
    at[1] = static_cast<std::uint8_t>(bits >> 8);
    at[2] = static_cast<std::uint8_t>(bits >> 16);
    const std::uint32_t next_bit = bit_pos + code_size;
    byte_pos += next_bit >> 3;
    bit_pos = next_bit & 7;
  }

  // emit_code for a code other than the end code.
  int emit(GifFile* file, std::uint32_t code) {
    place(file, code);
    if (byte_pos <= static_cast<std::uint32_t>(kLastFillIndex)) return 0;
    hand_back(file);
    const int result = write_sub_block(file, false);
    byte_pos = 1;
    return result;
  }

  std::uint32_t byte_pos;
  std::uint32_t bit_pos;
  std::uint32_t code_size;
};

// Adds one code of the writer's current code_size bits to the sub-block being assembled, least
// significant bit first. The sub-block goes out once it holds more than 250 data bytes, and after
// the end code. 0, or -1 when writing a sub-block failed.
inline int emit_code(GifFile* file, std::uint16_t code) {
  CodeCursor cursor(file);
  cursor.place(file, code);
  cursor.hand_back(file);
  const bool end = code == static_cast<const EncodeTables*>(file->tables)->end_code;
  if (file->byte_pos <= kLastFillIndex && !end) return 0;
  return write_sub_block(file, end);
}

}  // namespace talvinor
