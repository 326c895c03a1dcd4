#include "encode/code_packer.h"

#include <cstdio>
#include <cstring>

namespace talvinor {

int write_sub_block(GifWriter* file, CodeCursor& cursor, bool end) {
  if (end && cursor.bit_pos > 0) ++cursor.byte_pos;  // the partly filled byte counts whole
  const std::size_t n = cursor.byte_pos;
  file->block[0] = static_cast<std::uint8_t>(n - 1);
  const bool written = std::fwrite(file->block, n, 1, file->stream) == 1;
  // The partly filled byte (and the zeros behind it) start the next sub-block.
  std::memmove(file->block + 1, file->block + n, 5);
  std::memset(file->block + 6, 0, kBlockBytes - 6);
  cursor.byte_pos = 1;
  return written ? 0 : -1;
}

}  // namespace talvinor
