/*
 * Sub-blocks framed here come back unchanged from the reader, which takes each count byte, copies
 * that many bytes and stops after a zero count.
 */
#include "support/gif_bytes.h"

#include <algorithm>
#include <cassert>

namespace talvinor::test {

void put_le16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

Bytes frame_sub_blocks(const Bytes& data, std::size_t chunk) {
  assert(chunk >= 1 && chunk <= 255);
  Bytes framed;
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    // The last sub-block takes the remainder: 600 bytes at chunk 255 give counts 255, 255 and 90,
    // then 0. Empty data gives the terminator alone.
    const std::size_t n = std::min(chunk, data.size() - at);
    framed.push_back(static_cast<std::uint8_t>(n));
    framed.insert(framed.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                  data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  framed.push_back(0);
  return framed;
}

bool read_sub_blocks(const Bytes& bytes, std::size_t& at, Bytes& data) {
  for (;;) {
    if (at >= bytes.size()) return false;
    const std::size_t n = bytes[at];
    if (n == 0) {
      ++at;
      return true;
    }
    // At this point at is below the size, so the subtraction cannot wrap. A sub-block cut short
    // adds nothing to data.
    if (bytes.size() - at - 1 < n) return false;
    data.insert(data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 1),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
    at += n + 1;
  }
}

Bytes join_sub_blocks(const Bytes& bytes, std::size_t at) {
  Bytes data;
  static_cast<void>(read_sub_blocks(bytes, at, data));
  return data;
}

}  // namespace talvinor::test
