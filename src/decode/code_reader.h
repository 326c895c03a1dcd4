// Taking variable-width LZW codes from an image's data sub-blocks.
#pragma once

#include <cstdint>

#include "common/work_tables.h"
#include "gif/gif_file.h"

namespace talvinor {

// Pulls sub-blocks into the file's block buffer until three unread bytes are held or the image's
// data has ended.
void refill_codes(GifReader* file, DecodeTables* tables);

// read_code when fewer than three unread bytes are held: refills, and gives end_code once the data
// is exhausted.
std::uint16_t read_code_near_end(GifReader* file, DecodeTables* tables);

// Takes the code at the cursor. A code spans at most three bytes (bit_pos <= 7, code_size <= 12),
// and the caller has made sure they are held.
inline std::uint16_t take_code(GifReader* file, const DecodeTables* tables) {
  const std::uint8_t* at = file->block + file->byte_pos;
  const std::uint32_t bits =
      std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16;
  const auto code = static_cast<std::uint16_t>((bits >> file->bit_pos) & tables->code_mask);
  const int next_bit = file->bit_pos + tables->code_size;
  file->byte_pos = static_cast<std::int16_t>(file->byte_pos + (next_bit >> 3));
  file->bit_pos = static_cast<std::int16_t>(next_bit & 7);
  return code;
}

// The next code at tables->code_size bits, least significant bit first across sub-block
// boundaries; end_code once the data is exhausted.
inline std::uint16_t read_code(GifReader* file, DecodeTables* tables) {
  if (file->block_len - file->byte_pos < 3) return read_code_near_end(file, tables);
  return take_code(file, tables);
}

}  // namespace talvinor
