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

// Adds one code of the writer's current code_size bits to the sub-block being assembled, least
// significant bit first. The sub-block goes out once it holds more than 250 data bytes, and after
// the end code. 0, or -1 when writing a sub-block failed.
inline int emit_code(GifFile* file, std::uint16_t code) {
  const auto* tables = static_cast<const EncodeTables*>(file->tables);
  const int bit_pos = file->bit_pos;
  const int byte_pos = file->byte_pos;
  const int next_bit = bit_pos + tables->code_size;
  const bool end = code == tables->end_code;
  // Above its bit_pos bits the byte being filled is zero, and so is every byte behind it: the code
  // (at most 19 bits once shifted) is ORed into the first byte and stored into the next two.
  std::uint8_t* at = file->block + byte_pos;
  const std::uint32_t bits = std::uint32_t{code} << bit_pos;
  at[0] = static_cast<std::uint8_t>(at[0] | (bits & 0xFF));
  at[1] = static_cast<std::uint8_t>(bits >> 8);
  at[2] = static_cast<std::uint8_t>(bits >> 16);
  file->byte_pos = static_cast<std::int16_t>(byte_pos + (next_bit >> 3));
  file->bit_pos = static_cast<std::int16_t>(next_bit & 7);
  if (file->byte_pos <= kLastFillIndex && !end) return 0;
  return write_sub_block(file, end);
}

}  // namespace talvinor
