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

constexpr std::uint32_t kFirstLookPixels = 4096;

}  // namespace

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
