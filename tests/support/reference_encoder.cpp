/*
 * Encodes a canvas into a list of LZW codes with their widths, growing the current string pixel by
 * pixel for as long as the table knows it. A string the table lacks sends the code of its known
 * part, is stored under the next number and leaves its last pixel to start the next string.
 * Strings sit back to back in one byte store, found through an open-addressed hash table, and a
 * clear code empties both when a limit is reached.
 */
#include "support/reference_encoder.h"

#include <cstring>

namespace talvinor::test {

ReferenceCodes reference_encode(const Bytes& canvas, std::uint16_t width, std::uint16_t height,
                                int global_count) {
  int bits = 1;
  while ((1 << bits) < global_count) ++bits;
  // 256 colors give 8, 4 give 2, and 2 colors are raised from 1 to 2, the least GIF allows.
  const int min_code_size = bits + (global_count <= 2 ? 1 : 0);
  const int clear = 1 << min_code_size;
  const int end = clear + 1;
  // Keeps every color index only when global_count is a power of two.
  const int mask = global_count - 1;
  static const int steps[16] = {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59};

  ReferenceCodes out;
  int code_size = min_code_size + 1;
  int max_code = (1 << code_size) - 1;
  std::vector<std::uint8_t> store(50000);
  std::vector<int> true_length(50000);
  std::vector<int> slots(5471);
  // A record is the code in two bytes, low byte first, then a length byte and the pixels. Offset 0
  // stays unused because a zero slot means empty.
  int store_used = 1;
  int strings_stored = 0;
  int codes_added = 0;
  std::uint8_t current[500];
  int cur_len = 0;

  auto emit = [&](int code) { out.codes.push_back({static_cast<std::uint16_t>(code), code_size}); };
  auto reset = [&] {
    if (!out.codes.empty()) out.resets.push_back(out.codes.size());
    emit(clear);
    cur_len = 0;
    strings_stored = 0;
    codes_added = 0;
    store_used = 1;
    code_size = min_code_size + 1;
    max_code = (1 << code_size) - 1;
    std::fill(slots.begin(), slots.end(), 0);
  };
  reset();

  int pending = 0;
  unsigned h = 0;
  int step = 0;
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    const int p = canvas[i] & mask;
    ++cur_len;
    current[0] = static_cast<std::uint8_t>(cur_len);
    current[cur_len] = static_cast<std::uint8_t>(p);
    if (cur_len == 1) {
      pending = p;
      continue;
    }
    if (cur_len == 2) {
      h = ((current[1] + 1u) * 301u) & 0xFFFF;
      step = steps[current[1] & 15];
    }
    h = ((static_cast<unsigned>(p) + static_cast<unsigned>(cur_len)) * h + 1) & 0xFFFF;
    int slot = static_cast<int>(h % 5471);
    bool found = false;
    int e = 0;
    for (;;) {
      e = slots[static_cast<std::size_t>(slot)];
      if (e == 0) break;
      // The length byte wraps past 255, so the full length is compared apart from it.
      if (true_length[static_cast<std::size_t>(e)] == cur_len &&
          std::memcmp(&store[static_cast<std::size_t>(e) + 2], current,
                      static_cast<std::size_t>(cur_len) + 1) == 0) {
        found = true;
        break;
      }
      // 5471 is prime, so any step reaches every slot, and the resets keep some slots empty, so
      // the search ends.
      slot += step;
      if (slot >= 5471) slot -= 5471;
    }
    // A known string is cut at 497 pixels to stay inside current. It is not stored again, yet it
    // uses up a number, since a decoder defines an entry there too.
    if (found && cur_len < 497) {
      pending = store[static_cast<std::size_t>(e)] | store[static_cast<std::size_t>(e) + 1] << 8;
      continue;
    }
    emit(pending);
    ++codes_added;
    const int assigned = codes_added + end;
    if (!found) {
      slots[static_cast<std::size_t>(slot)] = store_used;
      store[static_cast<std::size_t>(store_used)] = static_cast<std::uint8_t>(assigned & 0xFF);
      store[static_cast<std::size_t>(store_used) + 1] = static_cast<std::uint8_t>(assigned >> 8);
      std::memcpy(&store[static_cast<std::size_t>(store_used) + 2], current,
                  static_cast<std::size_t>(cur_len) + 1);
      true_length[static_cast<std::size_t>(store_used)] = cur_len;
      store_used += cur_len + 3;
      ++strings_stored;
    }
    cur_len = 1;
    current[0] = 1;
    current[1] = static_cast<std::uint8_t>(p);
    pending = p;
    // With minimum size 2, the third code after a clear is assigned 8, above 7, so the fourth goes
    // out at 4 bits.
    if (assigned > max_code) {
      ++code_size;
      max_code = (1 << code_size) - 1;
    }
    if (assigned > 4093 || strings_stored > 4103 || store_used > 49497) {
      emit(p);
      // The single pixel just sent makes a decoder define one more entry. If assigned is 511, that
      // entry is 512, so the clear code needs 10 bits.
      if (assigned == max_code) {
        ++code_size;
        max_code = (1 << code_size) - 1;
        out.widened_clears.push_back(out.codes.size());
      }
      out.reset_pixels.push_back(i);
      reset();
    }
  }
  // Nothing is pending for an empty canvas or when the last pixel caused a reset. Otherwise the
  // end code follows the same widening rule as the clear code above.
  if (cur_len > 0) {
    emit(pending);
    if (codes_added > 0 && codes_added + end == max_code) {
      ++code_size;
      max_code = (1 << code_size) - 1;
    }
  }
  emit(end);
  return out;
}

}  // namespace talvinor::test
