// The LZW work tables that each open GIF file owns, one kind per direction. They are defined here,
// below both the GIF layer (which allocates them with the file) and the codecs (which use them).
#pragma once

#include <cstdint>

namespace talvinor {

constexpr int kMaxCodes = 4096;  // 12-bit LZW codes

// Work area of the input: the decoder's string table and its place in the image.
struct DecodeTables {
  std::uint8_t suffix[kMaxCodes];   // per code: last pixel of its string
  std::uint16_t prefix[kMaxCodes];  // per code: code of its string without the last pixel
  std::uint16_t column;             // column of the next pixel within the image
  std::uint16_t row;                // row of the next pixel within the image
  std::uint16_t end_code;           // clear_code + 1
  std::uint16_t code_size;          // width of the next code, 3..12
  std::uint16_t code_mask;          // (1 << code_size) - 1
  std::uint16_t data_ended;         // 1 once the block terminator (or the input's end) was read
  std::uint16_t pass;               // interlace pass 0..3; 4 for plain row order
  std::uint16_t image_done;         // 1 once every pixel of the image has its place
};
static_assert(sizeof(DecodeTables) == 12304);

constexpr int kHashSlots = 5471;  // prime, so a probe sequence visits every slot

// Work area of the output: the encoder's string table. A string is known by the code of its
// prefix and its last pixel, which names it exactly, so the table keeps those rather than the
// strings' pixels: the designed store of pixel copies, its hash table of offsets and the current
// string's bytes were written and never read, and no output byte depends on them. What the output
// does depend on is kept: the counters behind the three limits that start a new table (codes
// assigned, strings stored, and the bytes the store would hold), and the hash value and probe
// sequence that choose each entry's slot.
struct EncodeTables {
  // By hash slot, the entry there: its prefix code (12 bits), last pixel (8 bits) and own code
  // (12 bits); 0 for an empty slot.
  std::uint32_t slot_entry[kHashSlots];
  // By code, the last extension of its string that was stored or found: its code and its pixel
  // + 1 (0 for none). Along a run of one colour the next lookup is almost always that one.
  struct Extension {
    std::uint16_t code;
    std::uint16_t pixel;
  };
  Extension child[kMaxCodes];
  std::uint16_t clear_code;     // 1 << min_code_size
  std::uint16_t end_code;       // clear_code + 1
  std::uint16_t min_code_size;  // 2..8
};
static_assert(sizeof(EncodeTables) <= 61462);  // one heap block, as the designed tables were

}  // namespace talvinor
