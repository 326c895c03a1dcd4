// The byte-level pieces of a GIF stream that tests build and take apart: little-endian 16-bit
// fields and the sub-block framing of image data and extensions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvinor::test {

using Bytes = std::vector<std::uint8_t>;

// A 16-bit field, low byte first.
inline std::uint16_t le16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}
inline std::uint16_t le16(const Bytes& bytes, std::size_t at) { return le16(bytes.data() + at); }
void put_le16(Bytes& bytes, std::uint16_t value);

// data cut into sub-blocks of at most chunk (1..255) bytes, each after its count byte, then the
// block terminator.
Bytes frame_sub_blocks(const Bytes& data, std::size_t chunk = 255);

// Joins the data of the sub-blocks that start at `at` into data and leaves `at` just after the
// block terminator. False when the bytes end before the terminator (data then holds what was
// whole).
bool read_sub_blocks(const Bytes& bytes, std::size_t& at, Bytes& data);
// The same for sub-blocks starting at `at`, such as an image's LZW data after its minimum code
// size byte; a cut-off stream gives what it holds whole.
Bytes join_sub_blocks(const Bytes& bytes, std::size_t at);

}  // namespace talvinor::test
