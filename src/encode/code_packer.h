// Packing LZW codes into the output's data sub-blocks.
#pragma once

#include <cstdint>

#include "gif/gif_file.h"

namespace talvinor {

// A sub-block goes out once the byte being filled lies past this index, so it holds 251 or 252
// data bytes and never reaches the limit of 255.
constexpr std::uint32_t kLastFillIndex = 251;

// Where the next code goes in the writer's sub-block, and how wide it is. The encoder owns it and
// passes it to every call, so that a loop keeps it in registers between codes.
struct CodeCursor {
  std::uint32_t byte_pos = 1;   // 1..kLastFillIndex; block[0] is the sub-block's size byte
  std::uint32_t bit_pos = 0;    // 0..7, counted from the least significant bit
  std::uint32_t code_size = 0;  // width of the next code, 3..12
};

// Writes the assembled sub-block and starts the next with the partly filled byte; with end, the
// partly filled byte goes out too. 0, or -1 when the write failed (the sub-block is lost, packing
// goes on).
int write_sub_block(GifWriter* file, CodeCursor& cursor, bool end);

// Places a code of code_size bits at the cursor and moves it on. Above its bit_pos bits the byte
// being filled is zero, and so is every byte behind it: the code (at most 19 bits once shifted) is
// ORed into the first byte and stored into the next two.
inline void place_code(GifWriter* file, CodeCursor& cursor, std::uint32_t code) {
  std::uint8_t* at = file->block + cursor.byte_pos;
  const std::uint32_t bits = code << cursor.bit_pos;
  at[0] = static_cast<std::uint8_t>(at[0] | (bits & 0xFF));
  at[1] = static_cast<std::uint8_t>(bits >> 8);
  at[2] = static_cast<std::uint8_t>(bits >> 16);
  const std::uint32_t next_bit = cursor.bit_pos + cursor.code_size;
  cursor.byte_pos += next_bit >> 3;
  cursor.bit_pos = next_bit & 7;
}

// Adds one code to the sub-block being assembled, least significant bit first; the sub-block goes
// out once it holds more than 250 data bytes. 0, or -1 when writing a sub-block failed.
inline int emit_code(GifWriter* file, CodeCursor& cursor, std::uint32_t code) {
  place_code(file, cursor, code);
  if (cursor.byte_pos <= kLastFillIndex) return 0;
  return write_sub_block(file, cursor, false);
}

// Adds the end code and writes out the last sub-block. 0, or -1 when writing it failed.
inline int emit_end_code(GifWriter* file, CodeCursor& cursor, std::uint32_t end_code) {
  place_code(file, cursor, end_code);
  return write_sub_block(file, cursor, true);
}

}  // namespace talvinor
