// The encoder's lookup table as dithered content uses it: each string may sit in one of three
// slots, so that a lookup reads all three at once and tells found from not found without a branch.
#pragma once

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

// The three slots of a key: the top bits of three multiplicative hashes with unrelated odd
// multipliers, each one instruction and one shift, and all three worked out side by side. The key
// is marked with a bit above its 20 first, since the key 0 (pixel 0 after pixel 0, common where
// no image painted) would have all three products 0, and so but one slot.
constexpr std::uint32_t kThreeSlotBits = 13;
static_assert(kLookupSlots == 1u << kThreeSlotBits);
constexpr std::uint32_t kKeyMark = 1u << 20;
static_assert(std::uint32_t{kMaxCodes - 1} << 8 < kKeyMark);
constexpr std::uint32_t kSlotMultiplier0 = 0x9E3779B1u;
constexpr std::uint32_t kSlotMultiplier1 = 0x85EBCA77u;
constexpr std::uint32_t kSlotMultiplier2 = 0xC2B2AE3Du;
constexpr std::uint32_t slot_of(std::uint32_t key, std::uint32_t multiplier) {
  return ((key | kKeyMark) * multiplier) >> (32 - kThreeSlotBits);
}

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
