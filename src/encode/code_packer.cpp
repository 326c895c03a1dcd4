#include "encode/code_packer.h"

#include <cstdio>
#include <cstring>

#include "common/work_tables.h"

namespace talvinor {
namespace {

// A sub-block goes out once the byte being filled lies past this index, so it holds 251 or 252
// data bytes and never reaches the limit of 255.
constexpr std::int16_t kLastFillIndex = 251;

}  // namespace

int emit_code(GifFile* file, std::uint16_t code) {
  const auto* tables = static_cast<const EncodeTables*>(file->tables);
  std::uint8_t* at = file->block + file->byte_pos;
  const std::uint32_t bits = std::uint32_t{code} << file->bit_pos;
  at[0] = static_cast<std::uint8_t>(at[0] | (bits & 0xFF));
  at[1] = static_cast<std::uint8_t>(at[1] | ((bits >> 8) & 0xFF));
  at[2] = static_cast<std::uint8_t>(at[2] | ((bits >> 16) & 0xFF));
  const int next_bit = file->bit_pos + tables->code_size;
  file->byte_pos = static_cast<std::int16_t>(file->byte_pos + (next_bit >> 3));
  file->bit_pos = static_cast<std::int16_t>(next_bit & 7);

  const bool end = code == tables->end_code;
  if (file->byte_pos <= kLastFillIndex && !end) return 0;
  if (end && file->bit_pos > 0) ++file->byte_pos;  // the partly filled byte counts whole

  const auto n = static_cast<std::size_t>(file->byte_pos);
  file->block[0] = static_cast<std::uint8_t>(n - 1);
  const bool written = std::fwrite(file->block, n, 1, file->stream) == 1;
  // The partly filled byte (and the zeros behind it) start the next sub-block.
  std::memmove(file->block + 1, file->block + n, 5);
  std::memset(file->block + 6, 0, kBlockBytes - 6);
  file->byte_pos = 1;
  return written ? 0 : -1;
}

}  // namespace talvinor
