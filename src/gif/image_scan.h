// A first pass over an input's blocks that lists where its images lie, for an input that can be
// read twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvinor {

// An image's rectangle as its descriptor gives it, and what render mode draws it with.
struct ImageRect {
  std::uint16_t left;
  std::uint16_t top;
  std::uint16_t width;
  std::uint16_t height;
  bool local_table = false;
  // Every colour of the local table is also in the table given to the scan (render mode's global
  // table), so drawing the image brings no colour of its own.
  bool local_colors_held = false;
  std::uint16_t local_count = 0;
  // From the graphic control that the block walk in render mode gives the image: the last one
  // since the image before with a packed byte, delay and transparent index.
  bool transparent = false;
  std::uint8_t disposal = 0;
  std::uint8_t code_size = 0;  // the minimum code size byte; 0 when the file ends first
};

// Walks the blocks of the stream's file from offset the way the block walk goes through them,
// reading only what frames them (introducers, labels, descriptors and sub-block lengths), and
// lists the rectangle of every image that the walk will hand to the decoder: each image whose
// descriptor and local table are whole. The walk's path never depends on the pixels, so the list
// is the walk's, image for image. The stream does not move. False, with images incomplete, when
// the file has more than `limit` such images. held, when given, is a table of held_count colours
// that local tables are checked against.
bool scan_images(std::FILE* stream, std::uint64_t offset, std::size_t limit,
                 std::vector<ImageRect>& images, const std::uint8_t* held = nullptr,
                 std::uint16_t held_count = 0);

}  // namespace talvinor
