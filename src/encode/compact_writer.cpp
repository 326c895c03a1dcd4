#include "encode/compact_writer.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "encode/renumber.h"
#include "encode/row_source.h"
#include "encode/three_slot_table.h"
#include "gif/screen_writer.h"

namespace talvinor {
namespace {

constexpr std::uint32_t kTableCodes = 4096;  // codes 0 .. 4095: 12 bits
constexpr std::uint32_t kSubBlockBytes = 255;
constexpr std::uint32_t kBlocksPerWrite = 16;

// Tables of up to 32 colours find a string's extension by prefix code and pixel directly (4,096 x
// 32 codes of 2 bytes, 256 KiB); the larger ones hash. Direct lookup is some 7 % faster on
// dithered pictures, but at 64 colours its 512 KiB would take the process to 3.5 MiB resident,
// too near its 4 MiB.
constexpr std::uint16_t kDenseMaxCodeSize = 5;
constexpr std::uint32_t kDenseEntries = kTableCodes << kDenseMaxCodeSize;
// At most 4,096 entries in 16,384 slots: a quarter full, so most lookups end at the first slot.
constexpr std::uint32_t kHashBits = 14;
constexpr std::uint32_t kHashSlots = 1u << kHashBits;
constexpr std::uint32_t kCodeBits = 0xFFF;
// Runs of one colour are passed over with one lookup by colour and length, in a hash of their own.
constexpr std::uint32_t kRunHashBits = 13;
constexpr std::uint32_t kRunSlots = 1u << kRunHashBits;
constexpr std::uint32_t kShortestJump = 9;  // shorter runs go pixel by pixel
// Pictures of this many pixels or more write the tables' pages before the first lookup.
constexpr std::uint32_t kPrefaultPixels = 1u << 16;

// How each table epoch (from one clear code to the next) looks strings up. Along runs of one
// colour found is a well-predicted branch, and the hash with its run jumps (or, for a table of up
// to 32 colours, the direct lookup) goes fastest (kHash); on dithered content found and not found
// alternate unpredictably, and the three-slot lookup, which the designed encoder shares, decides
// it without a branch (kThreeSlots). A clear empties the table, so each epoch may take either
// without a code changing.
enum class Lookup { kHash, kThreeSlots };
// The next epoch looks up by three slots when the one that ends made fewer than this many pixels
// a code (every epoch but the last makes the same number of codes).
constexpr std::uint32_t kThreeSlotPixelsPerCode = 6;
// The three-slot lookup reads and writes slots 0 .. kLookupSlots of the hash's array (the last
// one the spare slot), and gathers each code under the number of its string, up to 4,096: the
// miss on a full table, whose code goes out before the clear.
static_assert(kLookupSlots + 1 <= kHashSlots);
static_assert(kTableCodes == kMaxCodes);

// The data bytes of the image, gathered into sub-blocks of 255: codes go into a 64-bit
// accumulator, whose whole bytes join the gathered data after every code; 16 sub-blocks go out
// in one write.
struct CodeSink {
  std::FILE* stream;           // nullptr: the bytes are only counted
  std::uint64_t framed_bytes;  // framed bytes gone out (or counted) so far
  std::uint64_t bits;          // not yet gathered, least significant first
  std::uint32_t bit_count;     // 0..7 between codes
  std::uint32_t used;          // gathered bytes in data
  std::uint8_t data[kSubBlockBytes * kBlocksPerWrite + 8];
  std::uint8_t framed[(kSubBlockBytes + 1) * kBlocksPerWrite];
};

// The string table. A string of two pixels or more is known by the code of its prefix and its
// last pixel; defined[] remembers where each code's entry went, so that a clear empties only
// the entries that were made (in the hash, only the first 1,024 are noted: a clear after more
// empties the whole hash at once).
//
// Runs of one colour c: the table always holds c repeated 1 .. run_length[c] times (a string's
// prefixes are all in the table), and a new one only ever extends the longest. run_slots finds
// the code of any of them, so that the encoder, at the start of a run, moves to the longest string
// the run matches in one step: the same string the pixel-by-pixel walk would reach.
struct CompactTables {
  std::uint16_t dense[kDenseEntries];  // by prefix code << min_code_size | pixel: code, 0 for none
  std::uint32_t slots[kHashSlots];     // (prefix code << 8 | pixel) << 12 | code; 0 for empty
  std::uint32_t defined[kTableCodes];  // by code: its index in dense or slots (see above)
  std::uint32_t run_slots[kRunSlots];  // (colour << 12 | length) << 12 | code; 0 for empty
  std::uint16_t run_defined[kTableCodes];  // the run slots in use, run_count of them
  std::uint32_t run_count;
  std::uint16_t run_top[256];               // by colour: the code of its longest run string
  std::uint16_t run_length[256];            // by colour: that string's length, 1 .. 4,095
  std::uint16_t gathered[kTableCodes + 1];  // a three-slot epoch's codes, by string number
};

struct CompactWriter {
  CodeSink sink;
  CompactTables tables;
};

// Static, so that a run that never asks for the compact stream touches none of its pages, and the
// dense part's pages only when the table is small enough to use it. Not the image's own record on
// the heap: reached through a pointer, the tables cost the encoding loop a register, and it came
// out 1.5 % more instructions (callgrind, ladder2000 -c).
CompactWriter writer;

// Writes the first count bytes of framed, or only counts them without a stream. 0, or -1 when
// the write failed.
int send_framed(CodeSink& sink, std::uint32_t count) {
  sink.framed_bytes += count;
  if (count == 0 || sink.stream == nullptr) return 0;
  return std::fwrite(sink.framed, count, 1, sink.stream) == 1 ? 0 : -1;
}

// Writes count gathered bytes from data as full sub-blocks (count is a multiple of 255).
int write_full_blocks(CodeSink& sink, std::uint32_t count) {
  std::uint32_t framed = 0;
  for (std::uint32_t at = 0; at < count; at += kSubBlockBytes) {
    sink.framed[framed] = kSubBlockBytes;
    std::memcpy(sink.framed + framed + 1, sink.data + at, kSubBlockBytes);
    framed += kSubBlockBytes + 1;
  }
  return send_framed(sink, framed);
}

// Adds a code of `width` bits. 0, or -1 when a write failed. The accumulator's bytes are stored
// whole after every code and the count of gathered bytes moves on by the bytes completed, so that
// no branch depends on where a code ends. It is worked on in locals: stored bytes could alias the
// sink's fields, which would make each be read again.
inline int put_code(CodeSink& sink, std::uint32_t code, std::uint32_t width) {
  static_assert(std::endian::native == std::endian::little, "the low bits go out first");
  const std::uint64_t bits = sink.bits | std::uint64_t{code} << sink.bit_count;
  const std::uint32_t bit_count = sink.bit_count + width;
  const std::uint32_t used = sink.used;
  std::memcpy(sink.data + used, &bits, 8);
  sink.used = used + (bit_count >> 3);
  sink.bits = bits >> (bit_count & ~7u);
  sink.bit_count = bit_count & 7;
  if (sink.used < kSubBlockBytes * kBlocksPerWrite) return 0;
  const int result = write_full_blocks(sink, kSubBlockBytes * kBlocksPerWrite);
  sink.used -= kSubBlockBytes * kBlocksPerWrite;
  std::memcpy(sink.data, sink.data + kSubBlockBytes * kBlocksPerWrite, sink.used);
  return result;
}

// Gathers the last partly filled byte and writes what is left: full sub-blocks, a short one, and
// the block terminator.
int finish_data(CodeSink& sink) {
  while (sink.bit_count > 0) {
    sink.data[sink.used++] = static_cast<std::uint8_t>(sink.bits);
    sink.bits >>= 8;
    sink.bit_count = sink.bit_count > 8 ? sink.bit_count - 8 : 0;
  }
  const std::uint32_t full = sink.used / kSubBlockBytes * kSubBlockBytes;
  if (write_full_blocks(sink, full) != 0) return -1;
  const std::uint32_t rest = sink.used - full;
  sink.framed[0] = static_cast<std::uint8_t>(rest);
  std::memcpy(sink.framed + 1, sink.data + full, rest);
  std::uint32_t n = rest + 1;
  if (rest > 0) sink.framed[n++] = 0;  // the block terminator
  return send_framed(sink, n);
}

std::uint32_t run_slot(const CompactTables& tables, std::uint32_t key) {
  std::uint32_t index = (key * 0x9E3779B1u) >> (32 - kRunHashBits);
  while (tables.run_slots[index] != 0 && (tables.run_slots[index] & ~kCodeBits) != key) {
    index = (index + 1) & (kRunSlots - 1);
  }
  return index;
}

// Lays a three-slot epoch's table out in the hash, when relocate_entry found no room for homeless:
// every entry goes where linear probing puts it. The run strings start again from the roots, as
// after a clear (the three-slot lookup does not keep them): the table holds each root, and a run
// string is noted again only once it extends the longest noted one, so the run jumps stay right.
void lay_out_for_hash(CompactTables& tables, std::uint32_t homeless) {
  std::uint32_t entries[kTableCodes];
  std::uint32_t count = 0;
  for (std::uint32_t slot = 0; slot < kLookupSlots; ++slot) {
    if (tables.slots[slot] != 0) entries[count++] = tables.slots[slot];
  }
  entries[count++] = homeless;
  std::memset(tables.slots, 0, sizeof tables.slots);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t key = key_of(entries[i]) << 12;
    std::uint32_t index = (key * 0x9E3779B1u) >> (32 - kHashBits);
    while (tables.slots[index] != 0) index = (index + 1) & (kHashSlots - 1);
    tables.slots[index] = key | (entries[i] & kEntryCodeMask);
  }
}

// The same for a table looked up directly by prefix code and pixel.
void lay_out_for_dense(CompactTables& tables, std::uint32_t homeless, std::uint16_t min_code_size) {
  auto place = [&](std::uint32_t entry) {
    const std::uint32_t key = key_of(entry);
    const std::uint32_t index = (key >> 8) << min_code_size | (key & 0xFF);
    tables.dense[index] = static_cast<std::uint16_t>(entry & kEntryCodeMask);
    tables.defined[entry & kEntryCodeMask] = index;
  };
  for (std::uint32_t slot = 0; slot < kLookupSlots; ++slot) {
    if (tables.slots[slot] != 0) place(tables.slots[slot]);
  }
  place(homeless);
}

// Pixels after `from` that equal *from, counted up to limit (compared 8 at a time).
std::uint32_t same_after(const std::uint8_t* from, std::uint32_t limit) {
  static_assert(std::endian::native == std::endian::little,
                "the first differing byte is the lowest");
  const std::uint64_t same = *from * std::uint64_t{0x0101010101010101};
  std::uint32_t n = 0;
  while (n + 8 <= limit) {
    std::uint64_t word;
    std::memcpy(&word, from + 1 + n, 8);
    if (word != same) return n + static_cast<std::uint32_t>(std::countr_zero(word ^ same)) / 8;
    n += 8;
  }
  while (n < limit && from[1 + n] == *from) ++n;
  return n;
}

// What the encoding of one image carries from row to row, and between the two lookups.
struct Encoding {
  std::uint8_t mask;  // the table's: 2 ** bits - 1
  std::uint16_t min_code_size;
  std::uint32_t clear_code;
  std::uint32_t first_code;  // the first after the clear and end codes
  std::uint32_t start_bits;
  std::uint32_t pending = 0;  // the code of the string being extended
  std::uint32_t next_code;    // the code the next new string gets
  std::uint32_t code_bits;
  Lookup lookup = Lookup::kHash;
  std::uint64_t epoch_start = 0;  // the pixel (row * width + column) the epoch's first string began
  // The pixel a row's pointer stands for, less the pointer: set at each row, read at each clear, so
  // that the loops need not keep the row's start in a register.
  std::uint64_t position_bias = 0;
  // Slots to empty at the next clear from the first on, when the entries' places were not noted:
  // the three-slot lookup's slots, or the whole hash after a layout from them.
  std::uint32_t unnoted_slots = 0;
};

// Empties the entries made since the last clear, up to the code before end.
template <bool kDense>
void empty_table(Encoding& e, std::uint32_t end) {
  CompactTables& tables = writer.tables;
  const bool unnoted = e.unnoted_slots != 0;
  if (unnoted) {
    std::memset(tables.slots, 0, e.unnoted_slots * sizeof tables.slots[0]);
    e.unnoted_slots = 0;
  }
  if constexpr (kDense) {
    // The entries a dense epoch made, or a layout from three slots; after an epoch of three slots
    // alone the places noted are older ones, whose entries are 0 already.
    for (std::uint32_t code = e.first_code; code < end; ++code) {
      tables.dense[tables.defined[code]] = 0;
    }
  } else if (!unnoted && end - e.first_code > kHashSlots / 16) {
    // Mostly a full table: one pass over the hash costs less than its entries one by one, and the
    // lookups need not note where each entry went.
    std::memset(tables.slots, 0, sizeof tables.slots);
  } else if (!unnoted) {
    for (std::uint32_t code = e.first_code; code < end; ++code) {
      tables.slots[tables.defined[code]] = 0;
    }
  }
  for (std::uint32_t i = 0; i < tables.run_count; ++i) tables.run_slots[tables.run_defined[i]] = 0;
  tables.run_count = 0;
  for (std::uint32_t c = 0; c < e.clear_code; ++c) {
    tables.run_top[c] = static_cast<std::uint16_t>(c);
    tables.run_length[c] = 1;
  }
}

// The epoch that begins at the pixel start looks up the way the one that ends there suits.
void next_epoch(Encoding& e, std::uint64_t start) {
  const std::uint64_t pixels = start - e.epoch_start;
  e.lookup = pixels < std::uint64_t{kThreeSlotPixelsPerCode} * (kTableCodes - e.first_code)
                 ? Lookup::kThreeSlots
                 : Lookup::kHash;
  e.epoch_start = start;
}

// The hash (or the dense table) from at on, to the row's end, or until an epoch that takes the
// three-slot lookup begins. Gives the next pixel to look at (end at the row's end), or nullptr
// when a write failed. Out of line and on locals, so that the loop keeps its values in registers
// whatever the three-slot lookup keeps.
template <bool kDense, bool kEveryBit>
[[gnu::noinline]] const std::uint8_t* by_hash(Encoding& e, const std::uint8_t* at,
                                              const std::uint8_t* const end) {
  const auto mask = static_cast<std::uint8_t>(kEveryBit ? 0xFF : e.mask);
  CodeSink& sink = writer.sink;
  std::uint16_t* const dense = writer.tables.dense;
  std::uint32_t* const slots = writer.tables.slots;
  std::uint32_t* const defined = writer.tables.defined;
  CompactTables& tables = writer.tables;
  const std::uint16_t min_code_size = e.min_code_size;
  const std::uint32_t first_code = e.first_code;
  std::uint32_t pending = e.pending;
  std::uint32_t next_code = e.next_code;
  std::uint32_t code_bits = e.code_bits;
  auto keep = [&](const std::uint8_t* next) {
    e.pending = pending;
    e.next_code = next_code;
    e.code_bits = code_bits;
    return next;
  };
  for (; at < end; ++at) {
    // Along the strings the table holds, in a loop of its own, which keeps the pending code in a
    // register: each pixel that extends the pending string to a known one moves on.
    std::uint32_t p = 0;
    std::size_t index = 0;  // 64 bits, so that no probe spends a move on widening it
    for (;;) {
      p = *at & mask;
      if constexpr (kDense) {
        index = pending << min_code_size | p;
        const std::uint32_t code = dense[index];
        if (code == 0) break;
        pending = code;
      } else {
        const std::uint32_t key = (pending << 8 | p) << 12;
        index = (key * 0x9E3779B1u) >> (32 - kHashBits);
        std::uint32_t entry = slots[index];
        while (entry != 0 && (entry & ~kCodeBits) != key) {
          index = (index + 1) & (kHashSlots - 1);
          entry = slots[index];
        }
        if (entry == 0) break;
        pending = entry & kCodeBits;
      }
      if (++at == end) break;
    }
    if (at == end) break;

    if (put_code(sink, pending, code_bits) != 0) return keep(nullptr);
    if (next_code < kTableCodes) {
      if constexpr (kDense) {
        dense[index] = static_cast<std::uint16_t>(next_code);
      } else {
        slots[index] = (pending << 8 | p) << 12 | next_code;
      }
      if (kDense || next_code - first_code <= kHashSlots / 16) {
        defined[next_code] = static_cast<std::uint32_t>(index);
      }
      if (pending == tables.run_top[p]) {
        const std::uint32_t length = ++tables.run_length[p];
        const std::uint32_t key = (p << 12 | length) << 12;
        const std::uint32_t slot = run_slot(tables, key);
        tables.run_slots[slot] = key | next_code;
        tables.run_defined[tables.run_count++] = static_cast<std::uint16_t>(slot);
        tables.run_top[p] = static_cast<std::uint16_t>(next_code);
      }
      // A decoder defines this code when it reads the next one, and widens once the code after
      // it no longer fits; the next code may be this one, so it goes out wider.
      if (next_code == 1u << code_bits) ++code_bits;
      ++next_code;
    } else {
      // Code 4,095 is taken: the table starts again here, not later.
      if (put_code(sink, e.clear_code, code_bits) != 0) return keep(nullptr);
      empty_table<kDense>(e, kTableCodes);
      next_code = first_code;
      code_bits = e.start_bits;
      next_epoch(e, e.position_bias + reinterpret_cast<std::uintptr_t>(at));
      if (e.lookup == Lookup::kThreeSlots) {
        pending = p;
        return keep(at + 1);
      }
    }
    pending = p;
    // A new string starts here; at the start of a long run, take the longest run string that
    // the run matches at once.
    const std::uint32_t longest = tables.run_length[p];
    if (longest >= kShortestJump && end - at > 8) {
      std::uint64_t word;
      std::memcpy(&word, at + 1, 8);
      if (word == *at * std::uint64_t{0x0101010101010101}) {
        const auto left = static_cast<std::uint32_t>(end - at - 1);
        const std::uint32_t length = 1 + same_after(at, std::min(longest - 1, left));
        const std::uint32_t key = (p << 12 | length) << 12;
        pending = tables.run_slots[run_slot(tables, key)] & kCodeBits;
        at += length - 1;
      }
    }
  }
  return keep(end);
}

// The three-slot lookup from at on, to the row's end, or until an epoch that takes the hash
// begins or relocate_entry gives up (lookup is then kHash, and at the next pixel to look at). The
// codes are gathered and packed at each new width, before each clear and at the row's end, at
// the widths and in the order the hash's loop emits them, so a failed write still stops the image
// in the row whose code wrote it. 0, or -1 when a write failed.
template <bool kDense, bool kEveryBit>
[[gnu::noinline]] int by_three_slots(Encoding& e, const std::uint8_t*& at,
                                     const std::uint8_t* end) {
  const auto mask = static_cast<std::uint8_t>(kEveryBit ? 0xFF : e.mask);
  CodeSink& sink = writer.sink;
  CompactTables& tables = writer.tables;
  std::uint32_t* const slots = tables.slots;
  std::uint16_t* const gathered = tables.gathered;
  ThreeSlotRun r{at, e.pending, e.next_code, 0, 0};
  std::uint32_t first = e.next_code;  // gathered and not yet packed: first .. r.next_code - 1
  auto pack = [&] {
    for (std::uint32_t i = first; i < r.next_code; ++i) {
      if (put_code(sink, gathered[i], e.code_bits) != 0) return -1;
    }
    first = r.next_code;
    return 0;
  };
  auto leave = [&](const std::uint8_t* to, int result) {
    e.pending = r.pending;
    e.next_code = std::min(r.next_code, kTableCodes);
    at = to;
    return result;
  };
  e.unnoted_slots = std::max(e.unnoted_slots, kLookupSlots + 1);
  while (r.at != end) {
    // As many pixels as can give numbers up to the last at this width (one a pixel at most);
    // once the table is full, one pixel at a time up to the miss that ends the epoch.
    const std::uint32_t last = std::min(1u << e.code_bits, kTableCodes - 1);
    const std::uint32_t room = r.next_code <= last ? last + 1 - r.next_code : 1;
    const auto left = static_cast<std::uint32_t>(end - r.at);
    if (r.pending == kTableCodes - 1) {
      // The string the full table took last, which no entry extends: the next pixel misses. By
      // hand, since the step cannot look up its keys: (4,095, 255) has the tag 0, which an empty
      // slot would read as found.
      gathered[kTableCodes] = static_cast<std::uint16_t>(r.pending);
      r.pending = *r.at++ & mask;
      r.next_code = kTableCodes + 1;
    } else {
      r = three_slot_run<kEveryBit>(slots, gathered, mask, r.at + std::min(room, left), r);
    }
    if (r.next_code > kTableCodes) {
      // The miss on a full table: its code, gathered under 4,096, goes out before the clear code,
      // both at 12 bits; what its store wrote goes with the table.
      if (pack() != 0 || put_code(sink, e.clear_code, e.code_bits) != 0) {
        return leave(r.at, -1);
      }
      empty_table<kDense>(e, kTableCodes);
      e.code_bits = e.start_bits;
      r.next_code = e.first_code;
      first = e.first_code;
      next_epoch(e, e.position_bias + reinterpret_cast<std::uintptr_t>(r.at - 1));
      if (e.lookup == Lookup::kHash) return leave(r.at, 0);
      e.unnoted_slots = kLookupSlots + 1;
      continue;
    }
    if (r.pushed_out != 0) {
      std::uint32_t homeless = 0;
      if (!relocate_entry(slots, r.pushed_out, r.pushed_from, &homeless)) {
        const int result = pack();
        if constexpr (kDense) {
          lay_out_for_dense(tables, homeless, e.min_code_size);  // the slots go at the clear
        } else {
          lay_out_for_hash(tables, homeless);
          e.unnoted_slots = kHashSlots;
        }
        e.lookup = Lookup::kHash;
        return leave(r.at, result);
      }
    }
    // A decoder widens once it has defined the number that fills the width.
    if (r.next_code - 1 == 1u << e.code_bits) {
      if (pack() != 0) return leave(r.at, -1);
      ++e.code_bits;
    }
  }
  return leave(end, pack());
}

// Encodes the canvas row after row and ends the image data. kDense: the table is looked up by
// prefix code and pixel directly; else through the hash or the three-slot lookup, chosen per
// epoch. kEveryBit: the mask keeps every bit (a 256-colour table), and the loops need not spend a
// register on it.
template <bool kDense, bool kEveryBit>
int encode_canvas(std::uint16_t width, std::uint16_t height, std::uint16_t min_code_size,
                  std::uint8_t table_mask, RowSource& rows) {
  const auto mask = static_cast<std::uint8_t>(kEveryBit ? 0xFF : table_mask);
  CodeSink& sink = writer.sink;
  Encoding e;
  e.mask = table_mask;
  e.min_code_size = min_code_size;
  e.clear_code = 1u << min_code_size;
  e.first_code = e.clear_code + 2;
  e.start_bits = min_code_size + 1u;
  e.next_code = e.first_code;
  e.code_bits = e.start_bits;
  empty_table<kDense>(e, e.first_code);
  // However the image ends, the next one finds the table empty.
  struct EmptyAtExit {
    Encoding& e;
    ~EmptyAtExit() { empty_table<kDense>(e, e.next_code); }
  } empty_at_exit{e};
  bool have_pending = false;

  if (put_code(sink, e.clear_code, e.code_bits) != 0) return -1;
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.begin_row(static_cast<std::uint16_t>(y));
    if (width == 0) continue;
    const std::uint8_t* row = rows.row(static_cast<std::uint16_t>(y));
    if (row == nullptr) return -1;
    const std::uint8_t* at = row;
    const std::uint8_t* const end = row + width;
    e.position_bias = std::uint64_t{y} * width - reinterpret_cast<std::uintptr_t>(row);
    if (!have_pending) {
      if (short_strings_ahead(row, width, mask)) e.lookup = Lookup::kThreeSlots;
      e.pending = *at++ & mask;
      have_pending = true;
    }
    while (at < end) {
      if (e.lookup == Lookup::kThreeSlots) {
        if (by_three_slots<kDense, kEveryBit>(e, at, end) != 0) return -1;
      } else {
        at = by_hash<kDense, kEveryBit>(e, at, end);
        if (at == nullptr) return -1;
      }
    }
  }

  if (have_pending) {
    if (put_code(sink, e.pending, e.code_bits) != 0) return -1;
    // A decoder defines the code before this one on reading it, and widens as after any other.
    if (e.next_code < kTableCodes && e.next_code == 1u << e.code_bits) ++e.code_bits;
  }
  if (put_code(sink, e.clear_code + 1, e.code_bits) != 0) return -1;
  return finish_data(sink);
}

int encode_image(std::FILE* stream, std::uint16_t width, std::uint16_t height,
                 std::uint16_t min_code_size, std::uint8_t mask, RowSource& rows);

// Writes the descriptor (its packed byte as the designed writer fills it, from the table's size),
// the minimum code size and the image data. Kept out of line: inlined beside the screen writer's
// call, the encoding loop came out some 0.8 % more instructions (callgrind, noise pictures).
[[gnu::noinline]] int write_image(GifWriter* file, std::uint16_t width, std::uint16_t height,
                                  std::uint8_t descriptor_bits, std::uint16_t min_code_size,
                                  std::uint8_t mask, RowSource& rows) {
  assert(min_code_size >= 2 && min_code_size <= 8);
  assert(mask < 1u << min_code_size);
  if (gif_write_image_desc(file, 0, 0, width, height, descriptor_bits) != 0) return -1;
  std::FILE* const stream = file->stream;
  if (std::fputc(min_code_size, stream) != min_code_size) return -1;
  return encode_image(stream, width, height, min_code_size, mask, rows);
}

// The bytes of image data (sub-blocks and terminator) that write_image would write for rows,
// worked out by encoding them without writing; the progress lines are not printed. -1 when the
// rows stopped coming.
std::int64_t count_image_data(std::uint16_t width, std::uint16_t height,
                              std::uint16_t min_code_size, std::uint8_t mask, RowSource& rows) {
  // Only the rows: the progress lines belong to the encoding that writes.
  class Quiet : public RowSource {
   public:
    explicit Quiet(RowSource& rows) : rows_(rows) {}
    void begin_row(std::uint16_t) override {}
    const std::uint8_t* row(std::uint16_t y) override { return rows_.row(y); }

   private:
    RowSource& rows_;
  } quiet(rows);
  if (encode_image(nullptr, width, height, min_code_size, mask, quiet) != 0) return -1;
  return static_cast<std::int64_t>(writer.sink.framed_bytes);
}

// The image data of rows, through stream (nullptr: counted only).
int encode_image(std::FILE* stream, std::uint16_t width, std::uint16_t height,
                 std::uint16_t min_code_size, std::uint8_t mask, RowSource& rows) {
  CodeSink& sink = writer.sink;
  sink.stream = stream;
  sink.framed_bytes = 0;
  sink.bits = 0;
  sink.bit_count = 0;
  sink.used = 0;
  // The lookups read a table's pages before anything is stored in them, and the system maps a
  // page read first once for the read and again for the first store. Written first, each page
  // faults once: on a picture big enough to reach every page of the table in use anyway (the
  // tables hold zeros already, as the clear leaves them).
  if (std::uint32_t{width} * height >= kPrefaultPixels) {
    if (min_code_size <= kDenseMaxCodeSize) {
      std::memset(writer.tables.dense, 0, sizeof writer.tables.dense);
    } else {
      std::memset(writer.tables.slots, 0, sizeof writer.tables.slots);
    }
    std::memset(writer.tables.run_slots, 0, sizeof writer.tables.run_slots);
  }
  if (min_code_size <= kDenseMaxCodeSize) {
    return encode_canvas<true, false>(width, height, min_code_size, mask, rows);
  }
  return mask == 0xFF ? encode_canvas<false, true>(width, height, min_code_size, mask, rows)
                      : encode_canvas<false, false>(width, height, min_code_size, mask, rows);
}

// The bytes of the table and the image data that a plan gives, -1 when the rows stopped coming.
std::int64_t file_bytes(std::uint16_t width, std::uint16_t height, const ColourPlan& plan,
                        RowSource& rows) {
  const auto min_code_size = static_cast<std::uint16_t>(std::max(2, plan.bits));
  const auto mask = static_cast<std::uint8_t>((1u << plan.bits) - 1);
  RenumberedRows renumbered(rows, plan, width);
  const std::int64_t data =
      count_image_data(width, height, min_code_size, mask, plan.renumbered ? renumbered : rows);
  return data < 0 ? -1 : data + (std::int64_t{3} << plan.bits);
}

}  // namespace

int gif_write_compact(GifWriter* file, std::uint16_t width, std::uint16_t height,
                      std::uint16_t count, const std::uint8_t* palette,
                      std::uint8_t color_resolution) {
  CanvasRows rows(height);
  return gif_write_compact(file, width, height, count, palette, color_resolution, rows);
}

int gif_write_compact(GifWriter* file, std::uint16_t width, std::uint16_t height,
                      std::uint16_t count, const std::uint8_t* palette,
                      std::uint8_t color_resolution, RowSource& rows) {
  ColourPlan unmerged;
  ColourPlan plan = plan_colours(width, height, count, palette, rows, &unmerged);
  if (plan.merged) {
    // Merged indices usually make longer strings, but not always: both plans are encoded
    // without writing, and the smaller file is kept (the one without merges on a tie).
    const std::int64_t merged = file_bytes(width, height, plan, rows);
    const std::int64_t apart = file_bytes(width, height, unmerged, rows);
    if (merged < 0 || apart <= merged) plan = unmerged;
  }
  const auto min_code_size = static_cast<std::uint16_t>(std::max(2, plan.bits));
  const auto mask = static_cast<std::uint8_t>((1u << plan.bits) - 1);
  if (gif_write_screen(file, width, height, static_cast<std::int16_t>(plan.entries),
                       plan.rgb.data(), color_resolution) != 0) {
    return -1;
  }
  assert(file->global_count == 1u << plan.bits);
  // No pixel the encoder sees has a bit above the table's: the table's mask keeps every one as
  // it is.
  const auto descriptor_bits = static_cast<std::uint8_t>(min_code_size - 1);
  if (!plan.renumbered) {
    return write_image(file, width, height, descriptor_bits, min_code_size, mask, rows);
  }
  RenumberedRows renumbered(rows, plan, width);
  return write_image(file, width, height, descriptor_bits, min_code_size, mask, renumbered);
}

}  // namespace talvinor
