// The open GIF files: the input being read and the output being written, each with its own
// record, stream buffer and work tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/work_tables.h"
#include "gif/gif_format.h"

namespace talvinor {

constexpr std::size_t kStreamBufferBytes = 8192;  // the output's: a failed write shows this soon
// The input's: reading 21.7 MB out of the page cache took 1.7 ms in reads of 64 KiB on the
// benchmark machine, against 2.4 to 2.7 ms in reads of 8 KiB.
constexpr std::size_t kInputBufferBytes = 65536;
constexpr std::size_t kBlockBytes = 267;  // one data sub-block, its size byte and carried bytes

// The input. The block reader fills the screen and image fields; the code reader takes codes from
// the current image's sub-blocks through block.
struct GifReader {
  std::FILE* stream;
  std::uint8_t* io_buffer;  // the stream's buffer of kInputBufferBytes, owned by the record

  // Signature and logical screen descriptor.
  char version[4];                // "87a", "89a" or another digit-digit-letter, NUL-terminated
  std::uint8_t has_global_table;  // 0 or 1
  std::uint8_t global_bits;       // 1..8, also without a table
  std::uint8_t color_resolution;  // 1..8
  std::uint8_t background;
  std::uint16_t screen_width;
  std::uint16_t screen_height;
  std::uint16_t global_count;  // 2 ** global_bits, 2..256

  // Current image descriptor.
  std::uint8_t has_local_table;  // 0 or 1
  std::uint8_t local_bits;       // 1..8; 0 when there is no local table
  std::uint8_t interlaced;       // 0 or 1
  std::uint16_t image_width;
  std::uint16_t image_height;
  std::uint16_t local_count;  // 2 ** local_bits; 0 when there is no local table
  std::uint16_t image_left;
  std::uint16_t image_top;

  // The unread bytes of the image's data sub-blocks and the bit where the next code starts.
  std::uint8_t block[kBlockBytes];
  std::int16_t byte_pos;
  std::int16_t bit_pos;    // 0..7, counted from the least significant bit
  std::int16_t block_len;  // valid bytes in block

  DecodeTables* tables;
};

// The output. The screen writer fills the screen fields that the image writer uses; the code
// packer assembles one data sub-block in block.
struct GifWriter {
  std::FILE* stream;
  std::uint8_t* io_buffer;  // the stream's 8,192-byte buffer, owned by the record

  std::uint16_t screen_width;
  std::uint16_t screen_height;
  std::uint8_t global_bits;    // 1..8; 0 without a table
  std::uint16_t global_count;  // 2 ** global_bits, 2..256; 0 without a table

  std::uint8_t block[kBlockBytes];  // block[0] is the size byte, filled in when it goes out

  EncodeTables* tables;
};

// The heap the GIF layer draws its records, tables and stream buffers from. Tests swap it to make
// an allocation fail; the program never does.
struct GifAllocator {
  void* (*allocate)(std::size_t bytes);
  void (*release)(void* block);
};
void gif_set_allocator(const GifAllocator& allocator);
void gif_reset_allocator();

// Takes an open stream, gives it its buffer and allocates the record and tables. nullptr when an
// allocation or the buffer was refused; the stream is then closed and nothing stays allocated.
GifReader* gif_open_reader(std::FILE* stream);
GifWriter* gif_open_writer(std::FILE* stream);

// Opens a file by name for reading and takes it, as gif_open_reader does.
GifReader* gif_open(const char* name);

// Closes the stream and releases the record; a writer writes the trailer first. 0 when the stream
// closed cleanly (for a writer: every byte reached the file), -1 otherwise.
int gif_close(GifReader* file);
int gif_close(GifWriter* file);

// Closes the stream and releases the record without writing a trailer: for a run that stops
// before its output is complete.
void gif_discard(GifWriter* file);

}  // namespace talvinor
