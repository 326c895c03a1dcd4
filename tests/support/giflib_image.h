// giflib as the independent judge of a GIF: the one place where the tests, the oracle and the fuzz
// target turn a file into the screen, its colour tables and its indices through giflib's decoder.
// Needs giflib (Debian: libgif-dev), so it is a library of its own beside the test kit: a cross
// build has no giflib for its target.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/gif_bytes.h"

namespace talvinor::test {

struct GiflibColor {
  std::uint8_t red, green, blue;
};

struct GiflibImage {
  std::uint16_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<GiflibColor> local_colors;  // empty when the image has no local table
  int extension_blocks = 0;               // the extension blocks giflib keeps with this image
  Bytes indices;  // width x height, rows top to bottom (giflib 5 de-interlaces)
};

struct GiflibGif {
  // Empty when giflib read the stream to its trailer; otherwise why it did not, in giflib's words.
  // A stream without images counts as read (giflib 5.2 calls it an error once it has read it all).
  std::string refused;
  std::uint16_t width = 0, height = 0;     // the logical screen
  std::vector<GiflibColor> global_colors;  // empty when the stream has no global table
  std::vector<GiflibImage> images;         // the images read before any refusal
  int trailing_extension_blocks = 0;       // extension blocks after the last image
};

// The whole stream, every image held in memory.
GiflibGif giflib_decode(const Bytes& file);
GiflibGif giflib_decode_file(const std::string& path);

// The screen and global table of a file of one image, whose rows go to `row` one at a time as
// giflib decodes them, so that a screen of gigabytes costs one row of memory.
struct GiflibScreen {
  std::uint16_t width = 0, height = 0;
  std::vector<GiflibColor> global_colors;
};
using GiflibRow = std::function<void(int y, const Bytes& indices)>;
// "" when the file holds one image and then its trailer; otherwise what giflib objects to. Passes
// `screen` filled in before the first row.
std::string giflib_each_row(const std::string& path, GiflibScreen& screen, const GiflibRow& row);

// What giflib reads of a file's structure, walking its records without keeping pixels: for
// --info's judge.
struct GiflibStructureImage {
  std::uint16_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int local_count = 0;  // 0 when the image has no local table
  int code_size = 0;    // the LZW minimum code size byte
  // The graphic control before the image (giflib's reading of a 4-byte one), or the defaults.
  int disposal = 0;
  int transparent = -1;  // -1 for none
  int delay = 0;
};
struct GiflibExtension {
  int after_image = 0;  // how many images came before it
  Bytes first;          // its first sub-block
  Bytes rest;           // its other sub-blocks, joined
};
struct GiflibStructure {
  std::string open_error;  // not empty when giflib cannot open the file at all
  std::string refused;     // not empty when giflib stopped before the trailer: why
  std::uint16_t width = 0, height = 0;
  int global_count = 0;  // 0 without a global table
  int background = 0;
  std::vector<GiflibStructureImage> images;  // each image giflib read whole
  std::vector<GiflibExtension> comments;
  std::vector<GiflibExtension> applications;
};
GiflibStructure giflib_structure(const std::string& path);

}  // namespace talvinor::test
