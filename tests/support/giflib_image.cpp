/*
 * Reads GIFs through giflib and copies what it finds into plain structs that outlive the giflib
 * handle. The same helpers serve a slurp that holds every image, a row-by-row read of one image,
 * and a walk over the records that skips pixels. Each opens its own handle, owned by a smart
 * pointer, so an early return closes it too. Failures come back as text.
 */
#include "support/giflib_image.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

static_assert(GIFLIB_MAJOR >= 5, "giflib 4's DGifSlurp hands interlaced rows back in pass order");

namespace talvinor::test {
namespace {

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    static_cast<void>(DGifCloseFile(gif, &error));  // a read-only handle: nothing to lose
  }
};
using Gif = std::unique_ptr<GifFileType, GifCloser>;

// giflib has no words for some of its codes, 0 among them.
std::string words(int code) {
  if (code == 0) return "no reason given";
  const char* text = GifErrorString(code);
  return text != nullptr ? std::string(text) : "giflib error " + std::to_string(code);
}

std::vector<GiflibColor> colors_of(const ColorMapObject* map) {
  std::vector<GiflibColor> colors;
  if (map == nullptr) return colors;
  for (int i = 0; i < map->ColorCount; ++i) {
    const GifColorType& c = map->Colors[i];
    colors.push_back({c.Red, c.Green, c.Blue});
  }
  return colors;
}

std::uint16_t field(int value) { return static_cast<std::uint16_t>(value); }

// A read position over borrowed bytes; at stays no greater than their size, so the subtraction in
// take cannot wrap.
struct Source {
  const Bytes* bytes;
  std::size_t at;
};

// giflib's read callback. With 3 bytes left and 8 asked for, it copies 3 and returns 3; the next
// call returns 0. giflib takes a short count as a failed read.
int take(GifFileType* gif, GifByteType* into, int count) {
  auto* source = static_cast<Source*>(gif->UserData);
  const std::size_t n =
      std::min(source->bytes->size() - source->at, static_cast<std::size_t>(count));
  std::memcpy(into, source->bytes->data() + source->at, n);
  source->at += n;
  return static_cast<int>(n);
}

GiflibGif slurp(GifFileType* gif) {
  GiflibGif out;
  out.width = field(gif->SWidth);
  out.height = field(gif->SHeight);
  out.global_colors = colors_of(gif->SColorMap);
  // The missing-image error counts as success only while ImageCount is 0. Any other error fills
  // refused, but the images giflib still lists are copied below.
  if (DGifSlurp(gif) == GIF_ERROR &&
      !(gif->Error == D_GIF_ERR_NO_IMAG_DSCR && gif->ImageCount == 0)) {
    out.refused = words(gif->Error);
    // DGifSlurp turns down an image with a zero dimension without an error code; that image is
    // counted but holds nothing.
    if (gif->Error == 0 && gif->ImageCount > 0) {
      const GifImageDesc& last = gif->SavedImages[gif->ImageCount - 1].ImageDesc;
      if (last.Width <= 0 || last.Height <= 0) out.refused = "an image has a zero dimension";
    }
  }
  for (int k = 0; k < gif->ImageCount; ++k) {
    const SavedImage& saved = gif->SavedImages[k];
    const GifImageDesc& d = saved.ImageDesc;
    GiflibImage image;
    image.left = field(d.Left);
    image.top = field(d.Top);
    image.width = field(d.Width);
    image.height = field(d.Height);
    image.interlaced = d.Interlace;
    image.local_colors = colors_of(d.ColorMap);
    image.extension_blocks = saved.ExtensionBlockCount;
    if (saved.RasterBits != nullptr && d.Width > 0 && d.Height > 0) {
      image.indices.assign(saved.RasterBits,
                           saved.RasterBits + std::size_t{image.width} * image.height);
    }
    out.images.push_back(std::move(image));
  }
  out.trailing_extension_blocks = gif->ExtensionBlockCount;
  return out;
}

}  // namespace

GiflibGif giflib_decode(const Bytes& file) {
  Source source{&file, 0};
  int error = 0;
  Gif gif(DGifOpen(&source, take, &error));
  if (!gif) {
    GiflibGif refused;
    refused.refused = words(error);
    return refused;
  }
  return slurp(gif.get());
}

GiflibGif giflib_decode_file(const std::string& path) {
  int error = 0;
  Gif gif(DGifOpenFileName(path.c_str(), &error));
  if (!gif) {
    GiflibGif refused;
    refused.refused = words(error);
    return refused;
  }
  return slurp(gif.get());
}

std::string giflib_each_row(const std::string& path, GiflibScreen& screen, const GiflibRow& row) {
  int error = 0;
  Gif gif(DGifOpenFileName(path.c_str(), &error));
  if (!gif) return "giflib cannot open it: " + words(error);
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  // The image must be the very first record. An extension before it ends up here too, without an
  // error code, so the text says "no reason given".
  if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type != IMAGE_DESC_RECORD_TYPE ||
      DGifGetImageDesc(gif.get()) == GIF_ERROR) {
    return "giflib finds no image in it: " + words(gif->Error);
  }
  screen.width = field(gif->SWidth);
  screen.height = field(gif->SHeight);
  screen.global_colors = colors_of(gif->SColorMap);
  // giflib cannot read a line of no pixels; an empty screen has no rows to hand on.
  if (screen.width == 0 || screen.height == 0) return "";
  // One buffer serves all rows, so a callback that wants to keep a row must copy it.
  Bytes indices(screen.width);
  for (int y = 0; y < screen.height; ++y) {
    // Lines are read at the screen's width, so the image must span it. Rows come in stored order:
    // those of an interlaced image would arrive pass by pass.
    if (DGifGetLine(gif.get(), indices.data(), screen.width) == GIF_ERROR) {
      return "giflib fails on row " + std::to_string(y) + ": " + words(gif->Error);
    }
    row(y, indices);
  }
  // After the last pixel giflib has skipped the image's remaining sub-blocks, so this record is
  // what follows the image; an extension here is refused as well.
  if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type != TERMINATE_RECORD_TYPE) {
    return "giflib finds more than one image, or no trailer, in it";
  }
  return "";
}

// The trailer is the one way out that leaves refused empty; each break leads to the refusal text
// at the end, with the items finished so far kept.
GiflibStructure giflib_structure(const std::string& path) {
  GiflibStructure out;
  int error = 0;
  Gif gif(DGifOpenFileName(path.c_str(), &error));
  if (!gif) {
    out.open_error = words(error);
    return out;
  }
  out.width = field(gif->SWidth);
  out.height = field(gif->SHeight);
  out.global_count = gif->SColorMap != nullptr ? gif->SColorMap->ColorCount : 0;
  out.background = gif->SBackGroundColor;
  // The pending control: an extension fills it, the next image takes it, and it is then reset so
  // that it does not carry over to a second image.
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) break;
    if (type == TERMINATE_RECORD_TYPE) return out;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif.get()) == GIF_ERROR) break;
      const GifImageDesc& d = gif->Image;
      GiflibStructureImage image;
      image.left = field(d.Left);
      image.top = field(d.Top);
      image.width = field(d.Width);
      image.height = field(d.Height);
      image.interlaced = d.Interlace;
      image.local_count = d.ColorMap != nullptr ? d.ColorMap->ColorCount : 0;
      GifByteType* block = nullptr;
      if (DGifGetCode(gif.get(), &image.code_size, &block) == GIF_ERROR) break;
      // giflib sets block to null at the terminator. A failed read leaves it set, which is how the
      // test below tells a cut-off image from a whole one.
      while (block != nullptr && DGifGetCodeNext(gif.get(), &block) != GIF_ERROR) {
      }
      if (block != nullptr) break;
      image.disposal = control.DisposalMode;
      image.transparent = control.TransparentColor;
      image.delay = control.DelayTime;
      out.images.push_back(image);
      control = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    } else if (type == EXTENSION_RECORD_TYPE) {
      int label = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &label, &block) == GIF_ERROR) break;
      GiflibExtension extension;
      extension.after_image = static_cast<int>(out.images.size());
      bool first = true;
      while (block != nullptr) {
        Bytes& into = first ? extension.first : extension.rest;
        into.insert(into.end(), block + 1, block + 1 + block[0]);
        // Only a first sub-block of exactly 4 bytes is read as a control. Of two controls before
        // an image, the later one wins.
        if (first && label == GRAPHICS_EXT_FUNC_CODE && block[0] == 4) {
          static_cast<void>(DGifExtensionToGCB(block[0], block + 1, &control));
        }
        first = false;
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) break;
      }
      if (block != nullptr) break;
      // Extensions are stored only once whole; labels other than these two are read through and
      // dropped.
      if (label == COMMENT_EXT_FUNC_CODE) {
        // A comment's text is all its sub-blocks.
        extension.first.insert(extension.first.end(), extension.rest.begin(), extension.rest.end());
        extension.rest.clear();
        out.comments.push_back(std::move(extension));
      } else if (label == APPLICATION_EXT_FUNC_CODE) {
        out.applications.push_back(std::move(extension));
      }
    }
  }
  out.refused = words(gif->Error);
  return out;
}

}  // namespace talvinor::test
