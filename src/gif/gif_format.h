// The GIF format's numbers, named once: the bytes that begin blocks, the extension labels, the
// flags and fields of the packed bytes, the sizes of the fixed parts, and the little-endian
// fields and colour entries as they lie in the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvinor {

// The bytes that begin each block after the screen: the block walk, the first pass over the
// structure and the writer's last byte. (As ints: they are compared with what a read gives.)
constexpr int kImageSeparator = 0x2C;       // ','
constexpr int kExtensionIntroducer = 0x21;  // '!'
constexpr int kTrailer = 0x3B;              // ';'

// Extension labels: the byte after the extension introducer.
constexpr int kPlainTextLabel = 0x01;
constexpr int kGraphicControlLabel = 0xF9;
constexpr int kCommentLabel = 0xFE;
constexpr int kApplicationLabel = 0xFF;

constexpr std::size_t kSignatureBytes = 6;  // "GIF87a", "GIF89a"
constexpr std::size_t kScreenBytes = 13;    // signature and logical screen descriptor
constexpr std::size_t kImageDescBytes = 9;  // the image descriptor after its separator
constexpr int kGraphicControlBytes = 4;     // packed byte, delay (2), transparent index

// The screen descriptor's and the image descriptor's packed bytes.
constexpr std::uint8_t kGlobalTableFlag = 0x80;  // screen, bit 7
constexpr std::uint8_t kLocalTableFlag = 0x80;   // image, bit 7
constexpr std::uint8_t kInterlaceFlag = 0x40;    // image, bit 6
constexpr int kResolutionShift = 4;              // screen, bits 4..6: colour resolution - 1
// The table's size as bits - 1 in bits 0..2 of either: 1..8 bits, 2..256 entries.
constexpr std::uint8_t table_bits_of(std::uint8_t packed) {
  return static_cast<std::uint8_t>((packed & 7) + 1);
}

// The graphic control's packed byte.
constexpr std::uint8_t kTransparentFlag = 0x01;            // bit 0
constexpr std::uint8_t disposal_of(std::uint8_t packed) {  // bits 2..4: 0..7
  return static_cast<std::uint8_t>((packed >> 2) & 7);
}

// A 16-bit field, low byte first.
constexpr std::uint16_t le16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}
constexpr void put_le16(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

// Entry `index` of a colour table (RGB triples in file order) as 0xRRGGBB.
constexpr std::uint32_t color_at(const std::uint8_t* table, std::uint32_t index) {
  const std::uint8_t* at = table + 3 * index;
  return std::uint32_t{at[0]} << 16 | std::uint32_t{at[1]} << 8 | at[2];
}

}  // namespace talvinor
