#include "decode/code_reader.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace talvinor {

void refill_codes(GifReader* file, DecodeTables* tables) {
  while (file->block_len - file->byte_pos < 3 && tables->data_ended == 0) {
    // Carry the unread bytes (the partly used one counts) to the front; bit_pos stays, since the
    // next code still begins at the same bit of the same byte.
    const int held = file->block_len - file->byte_pos;
    std::memmove(file->block, file->block + file->byte_pos, static_cast<std::size_t>(held));
    file->byte_pos = 0;
    file->block_len = static_cast<std::int16_t>(held);

    const int size = platform::read_byte(file->stream);
    if (size == EOF || size == 0) {
      tables->data_ended = 1;
    } else if (std::fread(file->block + held, static_cast<std::size_t>(size), 1, file->stream) !=
               1) {
      tables->data_ended = 1;  // a sub-block cut short is left out whole
    } else {
      file->block_len = static_cast<std::int16_t>(held + size);
    }
  }
}

std::uint16_t read_code_near_end(GifReader* file, DecodeTables* tables) {
  if (tables->data_ended == 0) refill_codes(file, tables);
  const int held_bits = 8 * (file->block_len - file->byte_pos) - file->bit_pos;
  if (tables->data_ended != 0 && held_bits < tables->code_size) return tables->end_code;
  return take_code(file, tables);
}

}  // namespace talvinor
