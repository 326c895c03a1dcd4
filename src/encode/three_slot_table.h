// The encoder's lookup table as dithered content uses it: each string may sit in one of three
// slots, so that a lookup reads all three at once and tells found from not found without a branch.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/work_tables.h"

namespace talvinor {

// A string's key is its prefix code << 8 | its last pixel, 20 bits. An entry holds the key's
// 20 bits inverted above the string's 12-bit code, and 0 is an empty slot. Inverted, no key reads
// as 0, since no prefix code is 4,095: so an entry XOR a key's tag is below 4,096 only when the
// entry holds that key (and is then its code), and an empty slot XOR the tag is the tag.
constexpr std::uint32_t kEntryCodeBits = 12;
constexpr std::uint32_t kEntryCodeMask = (1u << kEntryCodeBits) - 1;
constexpr std::uint32_t kKeyBits = 20;
static_assert(kMaxCodes == 1 << kEntryCodeBits && kEntryCodeBits + kKeyBits == 32);
constexpr std::uint32_t kTagBits = ~kEntryCodeMask;
constexpr std::uint32_t tag_of(std::uint32_t key) { return (key << kEntryCodeBits) ^ kTagBits; }
constexpr std::uint32_t key_of(std::uint32_t entry) { return (entry ^ kTagBits) >> kEntryCodeBits; }
static_assert(tag_of(std::uint32_t{kMaxCodes - 2} << 8 | 0xFF) >= kMaxCodes);  // the largest key

// The three slots of a key: its prefix code XOR a number of 13 bits that its last pixel picks,
// from one table of numbers for each of the three. On the path from one pending code to the next
// lookup that is one XOR (the numbers are looked up from the pixel beside it), where a
// multiplicative hash would be a multiply and a shift; and for one pixel the codes go to
// distinct slots. The numbers are pseudo-random (splitmix64), the three of a pixel distinct, so
// that a key's three slots are too.
constexpr std::uint32_t kThreeSlotBits = 13;
static_assert(kLookupSlots == 1u << kThreeSlotBits);
static_assert(kMaxCodes <= kLookupSlots);  // a code XOR a number stays a slot
constexpr int kPixelValues = 256;

struct SlotNumbers {
  std::uint16_t of_pixel[3][kPixelValues];
};
constexpr SlotNumbers make_slot_numbers() {
  SlotNumbers numbers{};
  std::uint64_t state = 0x7A1F1A0B5EEDull;
  auto next = [&state]() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint16_t>((z ^ (z >> 31)) & (kLookupSlots - 1));
  };
  for (int pixel = 0; pixel < kPixelValues; ++pixel) {
    for (int which = 0; which < 3; ++which) {
      std::uint16_t number = next();
      while ((which > 0 && number == numbers.of_pixel[0][pixel]) ||
             (which > 1 && number == numbers.of_pixel[1][pixel])) {
        number = next();
      }
      numbers.of_pixel[which][pixel] = number;
    }
  }
  return numbers;
}
inline constexpr SlotNumbers kSlotNumbers = make_slot_numbers();

constexpr std::uint32_t slot_of(std::uint32_t key, int which) {
  return (key >> 8) ^ kSlotNumbers.of_pixel[which][key & 0xFF];
}

// Where a step stores a found string's entry, so that its store needs no branch: the slot behind
// the table, which no lookup reads. A table for the three-slot lookup holds kLookupSlots + 1.
constexpr std::uint32_t kSpareSlot = kLookupSlots;

#if defined(__GNUC__) && defined(__x86_64__) && !defined(TALVINOR_PORTABLE_LOOKUP)
// Operands of the step's conditional moves, which take no constants.
inline constexpr std::uint32_t kSpareSlotOperand = kSpareSlot;
inline constexpr std::uint32_t kEmptyOperand = 0;
#endif

// What the three-slot lookup carries from pixel to pixel.
struct ThreeSlotRun {
  const std::uint8_t* at;     // the next pixel
  std::uint32_t pending;      // the pending code
  std::uint32_t next_code;    // the number the next miss gives its string
  std::uint32_t pushed_out;   // an entry the last store pushed out of its slot, or 0
  std::uint32_t pushed_from;  // that slot
};

// The three-slot lookup over the pixels from r.at to end, or until a store pushes an entry out of
// its slot (which the caller moves, and then calls again). On a miss the pending code is gathered
// under the number of the string the miss stores; nothing in the loop branches on found or not
// found, and it tests no limit: the caller gives it only as many pixels as can pass no limit.
//
// Each step: the key's three slots and its tag; each slot XOR the tag, which is the code when the
// slot holds the string and at least 4,096 otherwise (the tag itself when empty), so that the
// one below 4,096, if any, is the next pending code, and p otherwise. A miss stores the string in
// the first empty one of its slots, or in the third when all are taken, pushing out what was
// there; a hit stores 0 in the slot behind the table, which so stays empty, and what a store
// pushed out is the target's old entry either way. The pending code goes into the gathered codes
// either way, and only a miss moves on to the next number.
//
// The step is bound by the chain from one pending code to the next (XOR, load, XOR, compare and
// at most three moves: some 11 cycles), not by its 44 instructions, which run beside it.
// TALVINOR_PORTABLE_LOOKUP builds the portable form on x86-64 too, for testing it.
//
// gathered_codes holds an entry for every number up to the last one a step may give (r.next_code
// plus the pixels, less one); slots holds kLookupSlots + 1 entries. kEveryBit: the mask keeps
// every bit (a 256-colour table), and the step need not apply it. Defined here, so that each
// encoder gets a copy of its own that takes its run in registers: called across files, the run
// went through memory both ways, and whole runs of the designed mode came out 1.04 to 1.07 times
// as long (ladder4000, dither6000i, ladder1000).
template <bool kEveryBit>
[[gnu::noinline]] ThreeSlotRun three_slot_run(std::uint32_t* slots, std::uint16_t* gathered_codes,
                                              std::uint8_t mask, const std::uint8_t* end,
                                              ThreeSlotRun r) {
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

// Whether a picture whose first row starts with row looks like one of short strings (dithered
// content), where the three-slot lookup is the faster one: fewer than half of the row's first
// 4,096 pixels repeat the pixel before them. For the first table epoch, which has no epoch before
// it to tell.
bool short_strings_ahead(const std::uint8_t* row, std::uint32_t width, std::uint8_t mask);

// Finds room for entry, which a new string pushed out of slot from, by moving it (and, in turn,
// an entry it displaces) to one of its other two slots. A table of 8,192 slots holds at most 3,837
// strings, so this is needed for some 3 % of the strings and nearly always ends in one or two
// moves. false, after the move limit, with the one entry still without a slot in *homeless; every
// other entry then sits in one of its slots.
bool relocate_entry(std::uint32_t* slots, std::uint32_t entry, std::uint32_t from,
                    std::uint32_t* homeless);

// The moves relocate_entry tries before it gives up. Tests lower it to 0 to make every full set of
// three slots give up; the program never changes it.
void set_relocation_limit(int moves);
void reset_relocation_limit();

}  // namespace talvinor
