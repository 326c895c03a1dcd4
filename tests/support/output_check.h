// The one layout every completed conversion writes, checked without any GIF library: the GIF87a
// signature, the input's screen, a global table of the input's size holding
// the input's entries, one image over the whole screen, not interlaced and without a local table,
// no extension, the trailer and nothing after it. The image's LZW data is walked as a decoder meets
// it, keeping only string lengths: it must open with a clear code, use no code above the next free
// entry, hold exactly the screen's pixels, then the end code, with only zero bits after it and no
// further byte. A decoder stops once it has all the pixels, so without this walk a lost or garbled
// end code, or stray codes behind the last pixel, would pass unseen. The pixels themselves are
// for an independent decoder to judge. The color resolution is not compared: the corpus tests also
// hold an output to a twin of its input (the same picture and table written another way), which
// may declare another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/gif_bytes.h"

namespace talvinor::test {

// What is wrong with out as the conversion of input, or "" when it is sound. input may be cut short
// anywhere after its 13-byte signature and screen descriptor: a global table it holds only in part
// must come out with the entries it holds whole, zeros after them, and the bytes of a last partial
// entry either kept or zero; a screen without a global table gets a table of zeros.
// kept_entries, when not 0, is the table size the output must declare instead of the input's, with
// the input's first entries; kAnyTable lets the table be of any size and hold any colours (the
// compact conversion renumbers the colours in use: the caller compares what the pixels show).
constexpr std::size_t kAnyTable = static_cast<std::size_t>(-1);
std::string check_plain_output(const Bytes& out, const Bytes& input, std::size_t kept_entries = 0);

// The LZW walk alone, over the joined data of the image's sub-blocks; "" when sound.
std::string check_lzw_codes(const Bytes& data, int min_code_size, std::uint64_t pixels);

}  // namespace talvinor::test
