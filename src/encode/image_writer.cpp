#include "encode/image_writer.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "common/work_tables.h"
#include "encode/code_packer.h"
#include "encode/row_source.h"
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

constexpr std::uint32_t kCodeBits = 0xFFF;

// The lookup table's first slot for a string named by key (its prefix code and last pixel): the
// top bits of a multiplicative hash, which spreads the keys of one prefix (consecutive pixels)
// and of consecutive codes over the whole table.
constexpr std::uint32_t kSlotBits = 13;
static_assert(kLookupSlots == 1u << kSlotBits);
static_assert(kLookupSlots >= 2 * kMaxCodes);  // at most half full, so probe runs stay short
constexpr std::uint32_t first_slot(std::uint32_t key) {
  return (key * 0x9E3779B1u) >> (32 - kSlotBits);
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
  std::uint32_t end = x + 1;
  while (end < width && end < room && (row[end] & mask) == 0) ++end;
  const std::uint32_t length = cur_len + (end - x);
  return {end, tables->zero_run_code[length], length};
}

// The width a decoder reads the next code at, one bit more.
void widen(CodeCursor& cursor, std::uint32_t& max_code) {
  ++cursor.code_size;
  max_code = (1u << cursor.code_size) - 1;
}

// Encodes the canvas, row after row, after the first clear code, and ends the image data: the
// encoding loop of gif_write_image, made once for a 256-colour table and once for the others.
template <bool kEveryBit>
[[gnu::always_inline]] inline int encode_rows(GifWriter* file, CodeCursor& packer,
                                              std::uint16_t width, std::uint16_t height,
                                              RowSource& rows) {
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
  // The loop keeps the table's counters in locals and resets them with the table. All in 32 bits,
  // so that no step of the loop spends instructions on narrowing.
  std::uint32_t codes_added = 0;
  std::uint32_t strings_stored = 0;
  std::uint32_t store_used = 1;  // bytes the string store would hold: each entry is len + 3
  std::uint32_t max_code = (1u << packer.code_size) - 1;
  std::uint32_t pending = 0;  // the code of the pending string
  std::uint32_t cur_len = 0;  // its length; 0 when none is pending
  // A string of one pixel starts.
  auto start_string = [&](std::uint32_t p) {
    pending = p;
    cur_len = 1;
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.begin_row(static_cast<std::uint16_t>(y));
    if (width == 0) continue;
    const std::uint8_t* row = rows.row(static_cast<std::uint16_t>(y));
    if (row == nullptr) return -1;
    std::uint32_t x = 0;
    if (cur_len == 0) start_string(row[x++] & mask);
    for (; x < width; ++x) {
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
      if (p == 0 && cur_len == tables->longest_zero_run &&
          tables->zero_run_code[cur_len] == pending) [[unlikely]] {
        tables->longest_zero_run = static_cast<std::uint16_t>(len);  // the next string of zeros
        tables->zero_run_code[len] = static_cast<std::uint16_t>(assigned);
      }
      start_string(p);
      if (assigned > max_code) widen(packer, max_code);
      if (assigned > kCodeLimit || strings_stored > kStringLimit || store_used > kStoreLimit) {
        if (emit_code(file, packer, p) != 0) return -1;
        // A decoder defines an entry for that code and widens when its number fills the width,
        // so the clear code must go out at the width the decoder then reads.
        if (assigned == max_code) widen(packer, max_code);
        static_cast<void>(encode_reset(file, packer));  // a failed write shows at the next code
        codes_added = 0;
        strings_stored = 0;
        store_used = 1;
        max_code = (1u << packer.code_size) - 1;
        // The string of p is finished: the next pixel starts a new one.
        cur_len = 0;
        if (x + 1 < width) start_string(row[++x] & mask);
      }
    }
  }

  if (cur_len > 0) {
    if (emit_code(file, packer, pending) != 0) return -1;
    // As at a reset: a decoder defines an entry for that code, numbered codes_added + end_code
    // (none for the first code after a clear), and widens when that fills the width; the end
    // code must go out at the width it is read at.
    if (codes_added > 0 && codes_added + end_code == max_code) widen(packer, max_code);
  }
  if (emit_end_code(file, packer, end_code) != 0) return -1;
  return std::fputc(0, file->stream) == 0 ? 0 : -1;
}

}  // namespace

int encode_reset(GifWriter* file, CodeCursor& cursor) {
  EncodeTables* const tables = file->tables;
  const int result = emit_code(file, cursor, tables->clear_code);
  cursor.code_size = tables->min_code_size + 1u;
  std::memset(tables->slot_entry, 0, sizeof tables->slot_entry);
  std::memset(tables->child, 0, sizeof tables->child);
  tables->zero_run_code[1] = 0;  // the root alone
  tables->longest_zero_run = 1;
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