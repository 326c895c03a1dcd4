#include "gif/image_scan.h"

#include <algorithm>
#include <cstring>

#include "gif/gif_file.h"
#include "gif/gif_format.h"
#include "platform/platform.h"

namespace talvinor {
namespace {

// The file's bytes in order from an offset, through a buffer of its own. Once the file ends,
// every read fails, as the stream's do.
class ByteSource {
 public:
  ByteSource(std::FILE* stream, std::uint64_t offset) : stream_(stream), offset_(offset) {}

  int byte() {
    if (at_ == held_ && !fill()) return -1;
    return buffer_[at_++];
  }

  // Passes over count bytes; false when the file ends first.
  bool skip(std::size_t count) {
    while (held_ - at_ < count) {
      count -= held_ - at_;
      at_ = held_;
      if (!fill()) return false;
    }
    at_ += count;
    return true;
  }

  bool read(std::uint8_t* into, std::size_t count) {
    while (count > 0) {
      if (at_ == held_ && !fill()) return false;
      const std::size_t part = std::min(count, held_ - at_);
      std::memcpy(into, buffer_ + at_, part);
      into += part;
      at_ += part;
      count -= part;
    }
    return true;
  }

 private:
  bool fill() {
    if (ended_) return false;
    offset_ += held_;
    at_ = 0;
    held_ = platform::read_file_at(stream_, buffer_, sizeof buffer_, offset_);
    ended_ = held_ == 0;
    return !ended_;
  }

  std::FILE* stream_;
  std::uint64_t offset_;  // of buffer_[0]
  std::size_t at_ = 0;
  std::size_t held_ = 0;
  bool ended_ = false;
  std::uint8_t buffer_[32768];
};

// Sub-blocks up to the block terminator, as the walk and the decoder pass over them. False when
// the file ends first, which ends the walk.
bool skip_sub_blocks(ByteSource& source) {
  for (;;) {
    const int size = source.byte();
    if (size <= 0) return size == 0;
    if (!source.skip(static_cast<std::size_t>(size))) return false;
  }
}

}  // namespace

bool scan_images(std::FILE* stream, std::uint64_t offset, std::size_t limit,
                 std::vector<ImageRect>& images, const std::uint8_t* held,
                 std::uint16_t held_count) {
  ByteSource source(stream, offset);
  // The held colours, sorted for a binary search of each local entry.
  std::vector<std::uint32_t> held_colors;
  for (std::uint32_t i = 0; held != nullptr && i < held_count; ++i) {
    held_colors.push_back(color_at(held, i));
  }
  std::sort(held_colors.begin(), held_colors.end());
  std::uint8_t local[256 * 3];
  ImageRect control{};  // the graphic control's fields for the next image
  for (;;) {
    const int introducer = source.byte();
    if (introducer < 0 || introducer == kTrailer) return true;
    if (introducer == kExtensionIntroducer) {
      // An extension cut short leaves nothing more to read. A graphic control's fields count
      // when its first sub-block holds them all, as render mode's walk reads them.
      const int label = source.byte();
      if (label < 0) return true;
      if (label == kGraphicControlLabel) {
        const int size = source.byte();
        if (size < 0) return true;
        if (size == 0) continue;
        const int packed = source.byte();
        if (packed < 0 || !source.skip(static_cast<std::size_t>(size - 1))) return true;
        if (size >= kGraphicControlBytes) {
          control.disposal = disposal_of(static_cast<std::uint8_t>(packed));
          control.transparent = (packed & kTransparentFlag) != 0;
        }
      }
      if (!skip_sub_blocks(source)) return true;
      continue;
    }
    if (introducer != kImageSeparator) continue;  // stray bytes between blocks
    std::uint8_t desc[kImageDescBytes];
    if (!source.read(desc, sizeof desc)) return true;
    const std::uint8_t packed = desc[8];
    const bool has_local = (packed & kLocalTableFlag) != 0;
    const auto local_count = static_cast<std::uint16_t>(1u << table_bits_of(packed));
    if (has_local && !source.read(local, 3u * local_count)) return true;
    if (images.size() == limit) return false;
    ImageRect image = control;
    control = ImageRect{};  // a graphic control applies to the next image only
    if (has_local && !held_colors.empty()) {
      image.local_count = local_count;
      // Most local tables begin as the global table does: those need no search.
      bool held_all = local_count <= held_count && std::memcmp(local, held, 3u * local_count) == 0;
      for (std::uint32_t i = 0; i < local_count && !held_all; ++i) {
        if (!std::binary_search(held_colors.begin(), held_colors.end(), color_at(local, i))) break;
        held_all = i + 1 == local_count;
      }
      image.local_colors_held = held_all;
    }
    image.left = le16(desc);
    image.top = le16(desc + 2);
    image.width = le16(desc + 4);
    image.height = le16(desc + 6);
    image.local_table = has_local;
    images.push_back(image);
    // The minimum code size byte, then the data; the decoder reads both to the terminator
    // whatever the code size, and the walk ends where the file does.
    const int code_size = source.byte();
    if (code_size < 0) return true;
    images.back().code_size = static_cast<std::uint8_t>(code_size);
    if (!skip_sub_blocks(source)) return true;
  }
}

}  // namespace talvinor
