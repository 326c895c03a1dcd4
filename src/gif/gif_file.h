// One open GIF file: the input being read or the output being written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace talvinor {

constexpr std::size_t kStreamBufferBytes = 8192;
constexpr std::size_t kBlockBytes = 267;  // one data sub-block, its size byte and carried bytes

struct GifFile {
  std::int16_t writing;     // 1 for the output, 0 for the input; never changes
  std::uint8_t* io_buffer;  // the stream's 8,192-byte buffer, owned by the record
  std::FILE* stream;

  // One LZW data sub-block being read or assembled, and the bit cursor in it.
  std::uint8_t block[kBlockBytes];
  std::int16_t byte_pos;
  std::int16_t bit_pos;    // 0..7, counted from the least significant bit
  std::int16_t block_len;  // valid bytes in block; reading only

  // Logical screen descriptor.
  std::uint8_t has_global_table;  // 0 or 1
  std::uint8_t global_bits;       // 1..8 when read; 0 for a writer without a table
  std::uint8_t color_resolution;  // 1..8
  std::uint8_t background;
  std::uint16_t screen_width;
  std::uint16_t screen_height;
  std::uint16_t global_count;  // 2 ** global_bits, 2..256 when read; 0 for a writer without a table

  // Current image descriptor.
  std::uint8_t has_local_table;  // 0 or 1
  std::uint8_t local_bits;       // 1..8; 0 when there is no local table
  std::uint8_t interlaced;       // 0 or 1
  std::uint16_t image_width;
  std::uint16_t image_height;
  std::uint16_t local_count;  // 2 ** local_bits; 0 when there is no local table
  std::uint16_t image_left;
  std::uint16_t image_top;

  void* tables;  // DecodeTables for a reader, EncodeTables for a writer
};

// The heap the GIF layer draws its records, tables and stream buffers from. Tests swap it to make an
// allocation fail; the program never does.
struct GifAllocator {
  void* (*allocate)(std::size_t bytes);
  void (*release)(void* block);
};
void gif_set_allocator(const GifAllocator& allocator);
void gif_reset_allocator();

GifFile* gif_file_new(std::int16_t writing);
void gif_file_free(GifFile* file);

// Opens name for reading, or for writing (create or truncate) when mode starts with 'w' or 'W'.
// Returns nullptr on any failure, having released everything it obtained.
GifFile* gif_open(const char* name, const char* mode);

// Writes the trailer first for a writer, then closes the stream and releases the record.
// Returns 0 when the stream closed cleanly, -1 otherwise.
int gif_close(GifFile* file);

// Closes the stream and releases the record without writing a trailer: for a run that stops
// before its output is complete.
void gif_discard(GifFile* file);

}  // namespace talvinor
