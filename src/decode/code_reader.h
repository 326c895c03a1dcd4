// Taking variable-width LZW codes from an image's data sub-blocks.
#pragma once

#include <cstdint>

#include "common/work_tables.h"
#include "gif/gif_file.h"

namespace talvinor {

// Pulls sub-blocks into the file's block buffer until three unread bytes are held or the image's
// data has ended.
void refill_codes(GifFile* file, DecodeTables* tables);

// The next code at tables->code_size bits, least significant bit first across sub-block
// boundaries; end_code once the data is exhausted.
inline std::uint16_t read_code(GifFile* file, DecodeTables* tables) {
  if (file->block_len - file->byte_pos < 3 && tables->input_ended == 0) refill_codes(file, tables);
  const int held_bits = 8 * (file->block_len - file->byte_pos) - file->bit_pos;
  if (tables->input_ended != 0 && held_bits < tables->code_size) return tables->end_code;
  const std::uint8_t* at = file->block + file->byte_pos;
  // A code spans at most three bytes (bit_pos <= 7, code_size <= 12), all of them held.
  const std::uint32_t bits = std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16;
  const auto code = static_cast<std::uint16_t>((bits >> file->bit_pos) & tables->code_mask);
  const int next_bit = file->bit_pos + tables->code_size;
  file->byte_pos = static_cast<std::int16_t>(file->byte_pos + (next_bit >> 3));
  file->bit_pos = static_cast<std::int16_t>(next_bit & 7);
  return code;
}

}  // namespace talvinor
