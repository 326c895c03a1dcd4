// A slow, literal string-table encoder for tests: it compares stored pixels at every probe, as the
// encoder's table was first laid out, so the fast encoder can be checked code for code against it.
#pragma once

#include <cstdint>
#include <vector>

#include "support/gif_builder.h"

namespace talvinor::test {

struct ReferenceCodes {
  std::vector<Code> codes;          // every code emitted, with its width, clear codes included
  std::vector<std::size_t> resets;  // index in codes of each clear code after the first
  std::vector<std::size_t> widened_clears;  // resets whose clear code went out one bit wider
  std::vector<std::size_t> reset_pixels;    // index of the pixel at which each reset came
};

ReferenceCodes reference_encode(const Bytes& canvas, std::uint16_t width, std::uint16_t height,
                                int global_count);

}  // namespace talvinor::test
