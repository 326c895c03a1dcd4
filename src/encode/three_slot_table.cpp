#include "encode/three_slot_table.h"

#include <algorithm>

namespace talvinor {
namespace {

// A random walk of moves finds room within a few moves while the table is at most half full; a
// longer walk means the entries around it crowd a few slots, and the caller then lays the table
// out again in its other form.
constexpr int kRelocationLimit = 64;
int relocation_limit = kRelocationLimit;

// The slots of the entry's string other than from (two, unless hashes coincide); returns how many.
int other_slots(std::uint32_t entry, std::uint32_t from, std::uint32_t others[3]) {
  const std::uint32_t key = key_of(entry);
  const std::uint32_t own[3] = {slot_of(key, 0), slot_of(key, 1), slot_of(key, 2)};
  int count = 0;
  for (const std::uint32_t slot : own) {
    if (slot != from) others[count++] = slot;
  }
  return count;
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(TALVINOR_PORTABLE_LOOKUP)
// Operands of the step's conditional moves, which take no constants.
constexpr std::uint32_t kSpareSlotOperand = kSpareSlot;
constexpr std::uint32_t kEmptyOperand = 0;
#endif

constexpr std::uint32_t kFirstLookPixels = 4096;

}  // namespace

template <bool kEveryBit>
ThreeSlotRun three_slot_run(std::uint32_t* slots, std::uint16_t* gathered_codes, std::uint8_t mask,
                            const std::uint8_t* end, ThreeSlotRun r) {
  // 64 bits wide, so that the step may use them as indices; their upper halves stay 0.
  std::uint64_t pending = r.pending;
  std::uint64_t next_code = r.next_code;
  for (const std::uint8_t* at = r.at; at != end; ++at) {
    const std::uint64_t p = kEveryBit ? *at : *at & mask;
    std::uint64_t pushed_out;
#if defined(__GNUC__) && defined(__x86_64__) && !defined(TALVINOR_PORTABLE_LOOKUP)
    // Written out from the loads on, because the compiler turns some of these selects into
    // branches, which on this content mispredict as often as the found / not found branch the
    // step is there to avoid. The register named key holds slot 0 XOR the tag, then what the
    // store pushed out.
    static_assert(kTagBits == 0xFFFFF000u && kMaxCodes == 4096);
    std::uint64_t target = pending ^ kSlotNumbers.of_pixel[0][p];
    std::uint64_t s1 = pending ^ kSlotNumbers.of_pixel[1][p];
    std::uint64_t s2 = pending ^ kSlotNumbers.of_pixel[2][p];
    std::uint64_t tag = (pending << 20 | p << kEntryCodeBits) ^ kTagBits;
    std::uint64_t d1, d2;
    asm("movw %w[pending], (%[codes],%[next_code],2)\n\t"  // gathered, kept on a miss
        "movl %k[tag], %k[key]\n\t"
        "xorl (%[slots],%[target],4), %k[key]\n\t"
        "movl %k[tag], %k[d1]\n\t"
        "xorl (%[slots],%[s1],4), %k[d1]\n\t"
        "movl %k[tag], %k[d2]\n\t"
        "xorl (%[slots],%[s2],4), %k[d2]\n\t"  // each slot XOR the tag
        // The next pending code: p, or the code of the slot below 4,096. Each slot is tested on
        // its own, so that the chain from the loads to the next key is one compare and at most
        // three moves.
        "movl %k[p], %k[pending]\n\t"
        "cmpl $4096, %k[key]\n\t"
        "cmovbl %k[key], %k[pending]\n\t"
        "cmpl $4096, %k[d1]\n\t"
        "cmovbl %k[d1], %k[pending]\n\t"
        "cmpl $4096, %k[d2]\n\t"
        "cmovbl %k[d2], %k[pending]\n\t"
        // The target: the first empty slot (whose XOR is the tag), else the third.
        "cmpl %k[tag], %k[d1]\n\t"
        "cmovel %k[s1], %k[s2]\n\t"
        "cmpl %k[tag], %k[key]\n\t"
        "cmovnel %k[s2], %k[target]\n\t"
        "orl %k[next_code], %k[tag]\n\t"  // the tag becomes the new entry
        // Found when the next pending code is a string's, above every pixel: then the entry
        // goes to the spare slot as 0, and the number stays.
        "cmpl %k[pending], %k[p]\n\t"
        "cmovbl %[spare], %k[target]\n\t"
        "cmovbl %[empty], %k[tag]\n\t"
        "sbbq $-1, %[next_code]\n\t"                // + 1 unless found
        "movl (%[slots],%[target],4), %k[key]\n\t"  // what the store pushes out
        "movl %k[tag], (%[slots],%[target],4)"
        : [pending] "+&r"(pending), [next_code] "+r"(next_code), [target] "+r"(target),
          [key] "=&r"(pushed_out), [tag] "+r"(tag), [s1] "+r"(s1), [s2] "+r"(s2), [d1] "=&r"(d1),
          [d2] "=&r"(d2)
        : [p] "r"(p), [slots] "r"(slots), [codes] "r"(gathered_codes),
          [spare] "m"(kSpareSlotOperand), [empty] "m"(kEmptyOperand)
        : "cc", "memory");
#else
    const std::uint32_t key = static_cast<std::uint32_t>(pending << 8 | p);
    const std::uint32_t tag = tag_of(key);
    const std::uint32_t s0 = slot_of(key, 0);
    const std::uint32_t s1 = slot_of(key, 1);
    const std::uint32_t s2 = slot_of(key, 2);
    const std::uint32_t d0 = slots[s0] ^ tag;
    const std::uint32_t d1 = slots[s1] ^ tag;
    const std::uint32_t d2 = slots[s2] ^ tag;
    const std::uint32_t least = std::min(std::min(d0, d1), d2);
    const bool found = least < kMaxCodes;
    const std::uint64_t target = found ? kSpareSlot : d0 == tag ? s0 : d1 == tag ? s1 : s2;
    gathered_codes[next_code] = static_cast<std::uint16_t>(pending);
    const std::uint32_t entry = found ? 0 : tag | static_cast<std::uint32_t>(next_code);
    next_code += found ? 0 : 1;
    pending = found ? least : p;
    pushed_out = slots[target];
    slots[target] = entry;
#endif
    if (pushed_out != 0) [[unlikely]] {
      return {at + 1, static_cast<std::uint32_t>(pending), static_cast<std::uint32_t>(next_code),
              static_cast<std::uint32_t>(pushed_out), static_cast<std::uint32_t>(target)};
    }
  }
  return {end, static_cast<std::uint32_t>(pending), static_cast<std::uint32_t>(next_code), 0, 0};
}

template ThreeSlotRun three_slot_run<true>(std::uint32_t*, std::uint16_t*, std::uint8_t,
                                           const std::uint8_t*, ThreeSlotRun);
template ThreeSlotRun three_slot_run<false>(std::uint32_t*, std::uint16_t*, std::uint8_t,
                                            const std::uint8_t*, ThreeSlotRun);

bool short_strings_ahead(const std::uint8_t* row, std::uint32_t width, std::uint8_t mask) {
  const std::uint32_t look = std::min(width, kFirstLookPixels);
  std::uint32_t repeats = 0;
  for (std::uint32_t x = 1; x < look; ++x) repeats += (row[x] & mask) == (row[x - 1] & mask);
  return 2 * repeats < look;
}

bool relocate_entry(std::uint32_t* slots, std::uint32_t entry, std::uint32_t from,
                    std::uint32_t* homeless) {
  std::uint32_t choice = entry;  // varies the walk's turns from string to string
  for (int move = 0; move < relocation_limit; ++move) {
    std::uint32_t others[3];
    const int count = other_slots(entry, from, others);
    for (int i = 0; i < count; ++i) {
      if (slots[others[i]] == 0) {
        slots[others[i]] = entry;
        return true;
      }
    }
    // Its other slots are taken: one step further, an entry in one of them that has an empty
    // slot of its own moves there and makes room.
    for (int i = 0; i < count; ++i) {
      std::uint32_t next[3];
      const std::uint32_t occupant = slots[others[i]];
      const int next_count = other_slots(occupant, others[i], next);
      for (int j = 0; j < next_count; ++j) {
        if (slots[next[j]] == 0) {
          slots[next[j]] = occupant;
          slots[others[i]] = entry;
          return true;
        }
      }
    }
    if (count == 0) break;  // all three hashes name the slot it was pushed out of
    // Else it takes one of them, chosen at random so that the walk does not go round in a circle,
    // and the entry it displaces moves on.
    choice = choice * 1103515245u + 12345u;
    const std::uint32_t to = others[(choice >> 16) % static_cast<std::uint32_t>(count)];
    const std::uint32_t displaced = slots[to];
    slots[to] = entry;
    entry = displaced;
    from = to;
  }
  *homeless = entry;
  return false;
}

void set_relocation_limit(int moves) { relocation_limit = moves; }
void reset_relocation_limit() { relocation_limit = kRelocationLimit; }

}  // namespace talvinor
