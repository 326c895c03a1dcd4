// The LZW work tables that each open GIF file owns, one kind per direction. They are defined here,
// below both the GIF layer (which allocates them with the file) and the codecs (which use them).
#pragma once

#include <cstdint>

namespace talvinor {

constexpr int kMaxCodes = 4096;  // 12-bit LZW codes

// Work area of a file opened for reading: the decoder's string table and its place in the image.
struct DecodeTables {
  std::uint8_t suffix[kMaxCodes];   // per code: last pixel of its string
  std::uint16_t prefix[kMaxCodes];  // per code: code of its string without the last pixel
  std::uint16_t column;             // column of the next pixel within the image
  std::uint16_t row;                // row of the next pixel within the image
  std::uint16_t end_code;           // clear_code + 1
  std::uint16_t code_size;          // width of the next code, 3..12
  std::uint16_t code_mask;          // (1 << code_size) - 1
  std::uint16_t input_ended;        // 1 once the image's sub-blocks have run out
  std::uint16_t pass;               // interlace pass 0..3; 4 for plain row order
  std::uint16_t image_done;         // 1 once every pixel of the image has its place
};
static_assert(sizeof(DecodeTables) == 12304);

constexpr int kHashSlots = 5471;       // prime, so a probe sequence visits every slot
constexpr int kStoreBytes = 50000;     // string store of the encoder
constexpr int kCurrentBytes = 500;     // the current string: length byte and up to 499 pixels

// Work area of a file opened for writing: the encoder's string table, kept by content.
struct EncodeTables {
  std::uint8_t current[kCurrentBytes];  // byte 0: low 8 bits of cur_len; then the pixels
  std::uint8_t store[kStoreBytes];      // entries: code (2 bytes), length byte, pixels
  std::uint16_t hash[kHashSlots];       // store offset of an entry, 0 for an empty slot
  std::uint16_t cur_len;                // pixels in the current string; 0 when none is pending
  std::uint16_t codes_added;            // codes emitted for strings since the last reset
  std::uint16_t strings_stored;         // entries stored since the last reset
  std::uint16_t max_strings;            // limit for strings_stored
  std::uint16_t store_used;             // offset of the first free store byte, 1 after a reset
  std::uint16_t clear_code;             // 1 << min_code_size
  std::uint16_t end_code;               // clear_code + 1
  std::uint16_t code_size;              // width of the next code emitted, min_code_size + 1..12
  std::uint16_t min_code_size;          // 2..8
  std::uint16_t max_code;               // (1 << code_size) - 1
};
static_assert(sizeof(EncodeTables) == 61462);

}  // namespace talvinor
