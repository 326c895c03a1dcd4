// The colour table shared by the block reader and the screen writer.
#pragma once

#include <array>
#include <cstdint>

namespace talvinor {

// Up to 256 RGB triples in file order. The input's global table is read into it and written out
// from it; a local table read later overwrites it and goes no further.
struct Palette {
  std::array<std::uint8_t, 768> rgb{};
};
static_assert(sizeof(Palette) == 768);

}  // namespace talvinor
