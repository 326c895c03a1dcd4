#include "encode/image_writer.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "common/work_tables.h"
#include "encode/code_packer.h"
#include "encode/row_source.h"
#include "encode/three_slot_table.h"
#include "gif/screen_writer.h"

namespace talvinor {
namespace {

// The three limits that make the encoder start a new table. The code limit keeps every code within
// 12 bits; the store limit keeps the longest string's entry inside the store.
constexpr std::uint16_t kCodeLimit = 4093;
constexpr std::uint16_t kStringLimit = 4103;
constexpr std::uint16_t kStoreLimit = 49497;
constexpr std::uint16_t kMaxStringPixels = 497;  // longer strings are emitted, not looked up

// The longest string the table can ever hold: a string of n pixels is stored only after its
// prefixes of 2 .. n - 1 pixels since the same reset, and a store that passes the store limit
// resets the table. So no found string reaches the lookup limit, and the loop need not test it.
constexpr std::uint32_t longest_stored_string() {
  std::uint32_t used = 1;
  std::uint32_t length = 1;
  while (used <= kStoreLimit) {
    ++length;
    used += length + 3;
  }
  return length;
}
static_assert(longest_stored_string() == kLongestStoredString &&
              longest_stored_string() < kMaxStringPixels);

// Since no string reaches the lookup limit, every code emitted in the loop stores a string: the
// strings stored equal the codes added, at most 4,094 - 5 (the end code of 2 colours) before the
// code limit resets the table. So the string limit is never the first one passed.
static_assert(kCodeLimit + 1 - 5 < kStringLimit);

constexpr std::uint32_t kCodeBits = 0xFFF;
static_assert(kCodeBits == kEntryCodeMask);

// The linear-probing layout's first slot for a string named by key (its prefix code and last
// pixel): the top bits of a multiplicative hash, which spreads the keys of one prefix
// (consecutive pixels) and of consecutive codes over the whole table.
constexpr std::uint32_t kSlotBits = 13;
static_assert(kLookupSlots == 1u << kSlotBits);
static_assert(kLookupSlots >= 2 * kMaxCodes);  // at most half full, so probe runs stay short
constexpr std::uint32_t first_slot(std::uint32_t key) {
  return (key * 0x9E3779B1u) >> (32 - kSlotBits);
}

// How each table epoch looks strings up. Along runs of one colour the last extension of a code
// answers nearly every lookup and found is a well-predicted branch (kRuns); on dithered content
// found and not found alternate unpredictably, and the three-slot lookup decides it without a
// branch (kThreeSlots). A reset empties the table, so the next epoch may take the other one
// without any code changing.
enum class Lookup { kRuns, kThreeSlots };

// The next epoch looks up by three slots when the epoch that ends made short strings: fewer than
// this many pixels per code. Dithered pictures make about 2 to 3, flat ones tens to hundreds; an
// animation's last frame (anim: 3 to 6) still goes faster by three slots, a flat picture's
// epochs of noisier parts (flat4096) no slower.
constexpr std::uint32_t kThreeSlotPixelsPerCode = 6;

// The first epoch has no epoch before it: it looks up by three slots when the first row's first
// pixels make short strings.
Lookup first_lookup(const std::uint8_t* row, std::uint32_t width, std::uint8_t mask) {
  return short_strings_ahead(row, width, mask) ? Lookup::kThreeSlots : Lookup::kRuns;
}

// What the encoding carries between rows, and between the two lookups.
struct EncodeState {
  std::uint32_t pending = 0;  // the code of the pending string
  std::uint32_t cur_len = 0;  // its length (kThreeSlots keeps only 1); 0 when none is pending
  std::uint32_t codes_added = 0;
  std::uint32_t strings_stored = 0;  // kRuns counts them; kThreeSlots equals codes_added
  std::uint32_t store_used = 1;      // bytes the string store would hold: each entry is len + 3
  std::uint32_t max_code = 0;
  std::uint64_t epoch_start = 0;  // the pixel (row * width + column) the epoch's first string began
  Lookup lookup = Lookup::kRuns;
};

// The bytes the string store holds in a three-slot epoch, which keeps no count of them, when the
// pending string begins at position: every code emitted since the epoch's first pixel covered the
// pixels up to there, and stored a string one pixel longer, at 3 bytes over its length.
std::uint64_t store_used_at(const EncodeState& s, std::uint64_t position) {
  return 1 + (position - s.epoch_start) + 4u * std::uint64_t{s.codes_added};
}

// Where a run of zeros takes the pending string, which is cur_len zeros, when the pixel at x is 0
// too: as far as the row's run and the table's longest string of zeros both go.
struct RunStep {
  std::uint32_t x;       // the first pixel after the string's end
  std::uint32_t code;    // the string's code
  std::uint32_t length;  // its length
};
RunStep along_zeros(const EncodeTables* tables, const std::uint8_t* row, std::uint32_t width,
                    std::uint8_t mask, std::uint32_t x, std::uint32_t code, std::uint32_t cur_len) {
  const std::uint32_t longest = tables->longest_zero_run;
  if (longest <= cur_len || tables->zero_run_code[cur_len] != code) return {x, code, cur_len};
  const std::uint32_t room = x + longest - cur_len;  // where that longest string ends
  const std::uint32_t limit = std::min(width, room);
  std::uint32_t end = x + 1;
  // Eight pixels at a time while all are 0: a large screen is mostly such runs.
  const std::uint64_t mask8 = std::uint64_t{mask} * 0x0101010101010101u;
  for (; end + 8 <= limit; end += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, row + end, sizeof eight);
    if ((eight & mask8) != 0) break;
  }
  while (end < limit && (row[end] & mask) == 0) ++end;
  const std::uint32_t length = cur_len + (end - x);
  return {end, tables->zero_run_code[length], length};
}

// The width a decoder reads the next code at, one bit more.
void widen(CodeCursor& cursor, std::uint32_t& max_code) {
  ++cursor.code_size;
  max_code = (1u << cursor.code_size) - 1;
}

// Empties the table for an epoch that looks up by lookup: both layouts start from empty slots,
// and only the runs lookup reads the last extensions and the strings of zeros.
void empty_tables(EncodeTables* tables, Lookup lookup) {
  std::memset(tables->slot_entry, 0, sizeof tables->slot_entry);
  if (lookup == Lookup::kRuns) std::memset(tables->child, 0, sizeof tables->child);
  tables->zero_run_code[1] = 0;  // the root alone
  tables->longest_zero_run = 1;
}

// The clear code, and a new epoch from the pixel after position: the one that passed a limit,
// whose own code went out before. The epoch takes the lookup that suits the strings the one
// before made.
void start_epoch(GifWriter* file, CodeCursor& packer, EncodeState& s, std::uint64_t position) {
  EncodeTables* const tables = file->tables;
  const std::uint64_t pixels = position - s.epoch_start;
  s.lookup = pixels < std::uint64_t{kThreeSlotPixelsPerCode} * s.codes_added ? Lookup::kThreeSlots
                                                                             : Lookup::kRuns;
  static_cast<void>(emit_code(file, packer, tables->clear_code));  // shows at the next code
  packer.code_size = tables->min_code_size + 1u;
  empty_tables(tables, s.lookup);
  s.codes_added = 0;
  s.strings_stored = 0;
  s.store_used = 1;
  s.max_code = (1u << packer.code_size) - 1;
  s.epoch_start = position + 1;
  s.cur_len = 0;  // the string of the pixel at position is finished
}

// The codes gathered by the three-slot lookup under the numbers first .. end - 1, packed in order
// at the cursor's width. 0, or -1 at the first sub-block that could not be written: the codes
// behind it are not packed, so a failed write stops the output where emitting code by code would
// have.
int pack_gathered(GifWriter* file, CodeCursor& packer, std::uint32_t first, std::uint32_t end) {
  const std::uint16_t* const codes = file->tables->gathered_codes;
  // The cursor in locals, which the block's byte stores cannot alias, and the bits from the byte
  // being filled on in a register: each code goes in there and the register out as 8 bytes, since
  // above the cursor the block holds zeros (and the 8 bytes from past the last fill index lie
  // within it). Nothing is read back from the block, whose bytes a store has only just written.
  static_assert(kLastFillIndex + 2 + 8 <= kBlockBytes);
  static_assert(std::endian::native == std::endian::little);  // the low byte first, as GIF packs
  std::uint32_t byte_pos = packer.byte_pos;
  std::uint32_t bit_pos = packer.bit_pos;
  std::uint64_t bits = file->block[byte_pos];
  const std::uint32_t code_size = packer.code_size;
  for (std::uint32_t i = first; i < end; ++i) {
    bits |= std::uint64_t{codes[i]} << bit_pos;
    std::memcpy(file->block + byte_pos, &bits, sizeof bits);
    const std::uint32_t next_bit = bit_pos + code_size;
    byte_pos += next_bit >> 3;
    bits >>= next_bit & ~7u;
    bit_pos = next_bit & 7;
    if (byte_pos > kLastFillIndex) {
      packer.byte_pos = byte_pos;
      packer.bit_pos = bit_pos;
      const int result = write_sub_block(file, packer, false);
      byte_pos = packer.byte_pos;
      if (result != 0) return -1;
    }
  }
  packer.byte_pos = byte_pos;
  packer.bit_pos = bit_pos;
  return 0;
}

// Lays a three-slot epoch's table out for the runs lookup, when relocate_entry found no room for
// homeless: every entry goes to its place in linear probing, and the last extensions and strings
// of zeros start empty (each is only a shortcut to what the slots hold). Sets the pending string's
// length and the counts of stored strings and store bytes, which the runs lookup needs and the
// three-slot lookup does not keep; next_position is the pixel the runs lookup looks at first.
void lay_out_for_runs(EncodeTables* tables, std::uint32_t homeless, std::uint64_t next_position,
                      EncodeState& s) {
  std::uint32_t by_code[kMaxCodes] = {};
  // By code, each entry as linear probing holds it: the key not inverted.
  auto take = [&](std::uint32_t entry) {
    if (entry != 0) by_code[entry & kCodeBits] = key_of(entry) << 12 | (entry & kCodeBits);
  };
  for (std::uint32_t slot = 0; slot < kLookupSlots; ++slot) take(tables->slot_entry[slot]);
  take(homeless);
  empty_tables(tables, Lookup::kRuns);
  for (const std::uint32_t entry : by_code) {
    if (entry == 0) continue;
    std::uint32_t slot = first_slot(entry >> 12);
    while (tables->slot_entry[slot] != 0) slot = (slot + 1) & (kLookupSlots - 1);
    tables->slot_entry[slot] = entry;
  }
  s.cur_len = 1;
  for (std::uint32_t code = s.pending; code > tables->end_code; code = by_code[code] >> 20) {
    ++s.cur_len;
  }
  s.strings_stored = s.codes_added;
  s.store_used = static_cast<std::uint32_t>(store_used_at(s, next_position - s.cur_len));
  s.lookup = Lookup::kRuns;
}

// The runs lookup over the pixels of row from x on, until the row ends (x == width) or an epoch
// ends (x is then the next pixel to look at). 0, or -1 when a write failed.
template <bool kEveryBit>
[[gnu::always_inline]] inline int encode_by_runs(GifWriter* file, CodeCursor& packer,
                                                 const std::uint8_t* row, std::uint32_t width,
                                                 std::uint64_t row_start, std::uint32_t& x_at,
                                                 EncodeState& s) {
  EncodeTables* const tables = file->tables;
  // With a 256-colour table the mask keeps every bit, and the loop need not spend a register on it.
  const auto mask = static_cast<std::uint8_t>(kEveryBit ? 0xFF : file->global_count - 1);
  std::uint32_t* const slot_entry = tables->slot_entry;
  EncodeTables::Extension* const child = tables->child;
  const std::uint32_t end_code = tables->end_code;

  // A string is in the table only once, so an entry holds the current string exactly when it
  // extends the pending code by the new pixel: each probe is decided by one compare. The last
  // extension of each code is known without working out a slot or probing; the code is a field of
  // its own so that, along a run, each pending code is one load from the last.
  //
  // The loop keeps the table's counters in locals. All in 32 bits, so that no step of the loop
  // spends instructions on narrowing.
  std::uint32_t codes_added = s.codes_added;
  std::uint32_t strings_stored = s.strings_stored;
  std::uint32_t store_used = s.store_used;
  std::uint32_t max_code = s.max_code;
  std::uint32_t pending = s.pending;
  std::uint32_t cur_len = s.cur_len;
  auto keep = [&] {
    s.codes_added = codes_added;
    s.strings_stored = strings_stored;
    s.store_used = store_used;
    s.max_code = max_code;
    s.pending = pending;
    s.cur_len = cur_len;
  };
  for (std::uint32_t x = x_at; x < width; ++x) {
    std::uint32_t p = row[x] & mask;
    // The pending string and p, looked up (a found string is never at the lookup limit; see
    // longest_stored_string). First along the last extensions, which is how a run of one
    // colour goes, in a loop of its own.
    std::uint32_t len = cur_len + 1;
    bool row_done = false;
    while (child[pending].pixel == p + 1) {
      pending = child[pending].code;
      cur_len = len;
      if (++x == width) {
        row_done = true;
        break;
      }
      std::uint32_t next = row[x] & mask;
      if ((p | next) == 0) [[unlikely]] {
        const RunStep step = along_zeros(tables, row, width, mask, x, pending, cur_len);
        x = step.x;
        pending = step.code;
        cur_len = step.length;
        if (x == width) {
          row_done = true;
          break;
        }
        next = row[x] & mask;
      }
      p = next;
      len = cur_len + 1;
    }
    if (row_done) break;
    std::uint32_t slot = first_slot(pending << 8 | p);
    const std::uint32_t key = (pending << 8 | p) << 12;
    std::uint32_t entry = slot_entry[slot];
    while (entry != 0 && (entry & ~kCodeBits) != key) {
      slot = (slot + 1) & (kLookupSlots - 1);
      entry = slot_entry[slot];
    }
    if (entry != 0) {
      child[pending] = {static_cast<std::uint16_t>(entry & kCodeBits),
                        static_cast<std::uint16_t>(p + 1)};
      pending = entry & kCodeBits;
      cur_len = len;
      continue;
    }

    if (emit_code(file, packer, pending) != 0) return -1;
    ++codes_added;
    const std::uint32_t assigned = codes_added + end_code;
    store_used += len + 3;
    ++strings_stored;
    slot_entry[slot] = key | assigned;
    if (p == 0 && cur_len == tables->longest_zero_run && tables->zero_run_code[cur_len] == pending)
        [[unlikely]] {
      tables->longest_zero_run = static_cast<std::uint16_t>(len);  // the next string of zeros
      tables->zero_run_code[len] = static_cast<std::uint16_t>(assigned);
    }
    pending = p;  // a string of one pixel starts
    cur_len = 1;
    if (assigned > max_code) widen(packer, max_code);
    if (assigned > kCodeLimit || strings_stored > kStringLimit || store_used > kStoreLimit) {
      if (emit_code(file, packer, p) != 0) return -1;
      // A decoder defines an entry for that code and widens when its number fills the width,
      // so the clear code must go out at the width the decoder then reads.
      if (assigned == max_code) widen(packer, max_code);
      keep();
      start_epoch(file, packer, s, row_start + x);
      x_at = x + 1;
      return 0;
    }
  }
  keep();
  x_at = width;
  return 0;
}

// The three-slot lookup over the pixels of row from x on, until the row ends or an epoch ends
// (x_at is then the next pixel to look at), or relocate_entry gave up and the epoch goes on with
// the runs lookup. Packs what it gathered before it returns. 0, or -1 when a write failed.
template <bool kEveryBit>
[[gnu::always_inline]] inline int encode_by_three_slots(GifWriter* file, CodeCursor& packer,
                                                        const std::uint8_t* row,
                                                        std::uint32_t width,
                                                        std::uint64_t row_start,
                                                        std::uint32_t& x_at, EncodeState& s) {
  EncodeTables* const tables = file->tables;
  const auto mask = static_cast<std::uint8_t>(kEveryBit ? 0xFF : file->global_count - 1);
  std::uint32_t* const slots = tables->slot_entry;
  std::uint16_t* const gathered_codes = tables->gathered_codes;
  const std::uint32_t end_code = tables->end_code;
  // The codes from first_code up to r.next_code are gathered and not yet packed.
  std::uint32_t first_code = s.codes_added + end_code + 1;
  ThreeSlotRun r{row + x_at, s.pending, first_code, 0, 0};
  auto pack = [&] {
    const int result = pack_gathered(file, packer, first_code, r.next_code);
    first_code = r.next_code;
    return result;
  };
  auto x_of = [&] { return static_cast<std::uint32_t>(r.at - row); };
  // A string that relocate_entry could not place: the table is laid out for the runs lookup.
  auto give_up = [&](std::uint32_t homeless) {
    s.pending = r.pending;
    x_at = x_of();
    lay_out_for_runs(tables, homeless, row_start + x_at, s);
  };
  const std::uint8_t* const row_end = row + width;
  while (r.at != row_end) {
    // The pixels that can go without a check: with at most one code a pixel, none of them can
    // pass the code limit or widen the codes; and with at most 5 bytes a pixel (the pixel, and 4
    // for a new string) none can pass the store limit.
    const std::uint32_t assigned = s.codes_added + end_code;
    const std::uint32_t next_event = std::min(s.max_code, std::uint32_t{kCodeLimit});
    const std::uint64_t position = row_start + x_of();
    // (Taking the pending string to begin here counts it in, which only shortens the run.)
    const std::int64_t store_room =
        std::int64_t{kStoreLimit} - static_cast<std::int64_t>(store_used_at(s, position));
    std::uint32_t run = std::min(static_cast<std::uint32_t>(row_end - r.at), next_event - assigned);
    run = static_cast<std::uint32_t>(
        std::min<std::int64_t>(run, store_room >= 4 ? (store_room + 1) / 5 : 0));
    // Close to a limit or a new width: one pixel, then the limits as the runs lookup checks them.
    const bool careful = run == 0;
    const std::uint32_t before = r.next_code;
    r = three_slot_run<kEveryBit>(slots, gathered_codes, mask, r.at + (careful ? 1 : run), r);
    s.codes_added += r.next_code - before;
    std::uint32_t homeless = 0;
    const bool placed =
        r.pushed_out == 0 || relocate_entry(slots, r.pushed_out, r.pushed_from, &homeless);
    if (!careful) {
      if (placed) continue;
      if (pack() != 0) return -1;
      give_up(homeless);
      return 0;
    }
    if (r.next_code == before) continue;  // found: no code, no limit
    const std::uint32_t now_assigned = s.codes_added + end_code;
    const bool wider = now_assigned > s.max_code;
    const bool limit = now_assigned > kCodeLimit || store_used_at(s, position) > kStoreLimit;
    if (!wider && !limit && placed) continue;
    if (pack() != 0) return -1;
    if (wider) widen(packer, s.max_code);
    if (limit) {
      if (emit_code(file, packer, row[position - row_start] & mask) != 0) return -1;
      // As in the runs lookup: the clear code goes out at the width the decoder then reads.
      if (now_assigned == s.max_code) widen(packer, s.max_code);
      s.pending = r.pending;
      start_epoch(file, packer, s, position);
      x_at = x_of();
      return 0;
    }
    if (!placed) {
      give_up(homeless);
      return 0;
    }
  }
  s.pending = r.pending;
  x_at = width;
  return pack();
}

// Encodes the canvas, row after row, after the first clear code, and ends the image data: the
// encoding loop of gif_write_image, made once for a 256-colour table and once for the others.
template <bool kEveryBit>
int encode_rows(GifWriter* file, CodeCursor& packer, std::uint16_t width, std::uint16_t height,
                RowSource& rows) {
  EncodeTables* const tables = file->tables;
  const auto mask = static_cast<std::uint8_t>(kEveryBit ? 0xFF : file->global_count - 1);
  EncodeState s;
  s.max_code = (1u << packer.code_size) - 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.begin_row(static_cast<std::uint16_t>(y));
    if (width == 0) continue;
    const std::uint8_t* row = rows.row(static_cast<std::uint16_t>(y));
    if (row == nullptr) return -1;
    if (y == 0) s.lookup = first_lookup(row, width, mask);
    const std::uint64_t row_start = std::uint64_t{y} * width;
    std::uint32_t x = 0;
    while (x < width) {
      if (s.cur_len == 0) {  // a string of one pixel starts
        s.pending = row[x++] & mask;
        s.cur_len = 1;
        continue;
      }
      const int result =
          s.lookup == Lookup::kRuns
              ? encode_by_runs<kEveryBit>(file, packer, row, width, row_start, x, s)
              : encode_by_three_slots<kEveryBit>(file, packer, row, width, row_start, x, s);
      if (result != 0) return -1;
    }
  }

  if (s.cur_len > 0) {
    if (emit_code(file, packer, s.pending) != 0) return -1;
    // As at a reset: a decoder defines an entry for that code, numbered codes_added + end_code
    // (none for the first code after a clear), and widens when that fills the width; the end
    // code must go out at the width it is read at.
    if (s.codes_added > 0 && s.codes_added + tables->end_code == s.max_code) {
      widen(packer, s.max_code);
    }
  }
  if (emit_end_code(file, packer, tables->end_code) != 0) return -1;
  return std::fputc(0, file->stream) == 0 ? 0 : -1;
}

}  // namespace

int encode_reset(GifWriter* file, CodeCursor& cursor) {
  EncodeTables* const tables = file->tables;
  const int result = emit_code(file, cursor, tables->clear_code);
  cursor.code_size = tables->min_code_size + 1u;
  empty_tables(tables, Lookup::kRuns);
  return result;
}

int gif_write_image(GifWriter* file, std::uint16_t width, std::uint16_t height, std::uint16_t left,
                    std::uint16_t top) {
  CanvasRows rows(height);
  return gif_write_image(file, width, height, left, top, rows);
}

int gif_write_image(GifWriter* file, std::uint16_t width, std::uint16_t height, std::uint16_t left,
                    std::uint16_t top, RowSource& rows) {
  EncodeTables* const tables = file->tables;
  assert(file->global_count >= 2 && file->global_count <= 256);
  const auto min_code_size =
      static_cast<std::uint16_t>(file->global_bits + (file->global_count <= 2 ? 1 : 0));

  // The packed byte holds the code size less one, as the designed writer fills it.
  if (gif_write_image_desc(file, left, top, width, height,
                           static_cast<std::uint8_t>(min_code_size - 1)) != 0) {
    return -1;
  }
  if (std::fputc(min_code_size, file->stream) != min_code_size) return -1;

  tables->min_code_size = min_code_size;
  tables->clear_code = static_cast<std::uint16_t>(1u << min_code_size);
  tables->end_code = static_cast<std::uint16_t>(tables->clear_code + 1);
  CodeCursor packer;
  packer.code_size = min_code_size + 1u;
  std::memset(file->block, 0, sizeof file->block);
  static_cast<void>(encode_reset(file, packer));  // a failed write shows at the next code

  return file->global_count == 256 ? encode_rows<true>(file, packer, width, height, rows)
                                   : encode_rows<false>(file, packer, width, height, rows);
}

}  // namespace talvinor
