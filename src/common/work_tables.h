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

// The longest string the encoder's table can hold (the image writer proves it).
constexpr int kLongestStoredString = 312;

// Slots of the encoder's lookup table: a power of two, twice the codes a table can hold.
constexpr std::uint32_t kLookupSlots = 8192;

// Work area of the output: the encoder's string table. A string is known by the code of its
// prefix and its last pixel, which names it exactly, so the table keeps those rather than the
// strings' pixels. The designed layout (a store of pixel copies, a hash table of offsets into it,
// the current string's bytes, and the slot sequence of its hash) is not kept: it was written and
// never read, no output byte depends on where an entry sits, and the table never fills before a
// reset, so a lookup table of its own, with shorter probe runs, finds the same codes. What the
// output does depend on is kept: the counters behind the three limits that start a new table
// (codes assigned, strings stored, and the bytes the designed store would hold).
struct EncodeTables {
  // By slot, an entry: its prefix code (12 bits), last pixel (8 bits) and own code (12 bits); 0
  // for an empty slot. Each table epoch lays it out in one of two ways: open addressing with
  // linear probing, or three slots a string may sit in (encode/three_slot_table.h). The slot
  // behind the last takes the three-slot lookup's stores that must not land anywhere.
  std::uint32_t slot_entry[kLookupSlots + 1];
  // By code, the last extension of its string that was stored or found: its code and its pixel
  // + 1 (0 for none). Along a run of one colour the next lookup is almost always that one.
  struct Extension {
    std::uint16_t code;
    std::uint16_t pixel;
  };
  Extension child[kMaxCodes];
  // By length, the code of the string of that many zeros (index 0, what the canvas holds where no
  // image paints), for the lengths up to the longest such string in the table: along a run of
  // zeros the encoder goes to that string in one step.
  std::uint16_t zero_run_code[kLongestStoredString + 1];
  // The codes the three-slot lookup has emitted and not yet packed, by the number of the string
  // each one's miss stored: one table epoch's codes at most, packed at each row's end.
  std::uint16_t gathered_codes[kMaxCodes];
  std::uint16_t longest_zero_run;
  std::uint16_t clear_code;     // 1 << min_code_size
  std::uint16_t end_code;       // clear_code + 1
  std::uint16_t min_code_size;  // 2..8
};
static_assert(sizeof(EncodeTables) <= 61462);  // one heap block, as the designed tables were

}  // namespace talvinor
