#include "driver/info.h"

#include <cstdio>
#include <memory>

#include "driver/read_failure.h"
#include "gif/block_reader.h"
#include "gif/gif_file.h"
#include "platform/platform.h"

namespace talvinor {
namespace {

constexpr std::size_t kShownCommentBytes = 1024;  // of a comment's text; its length is whole
// Comments, application and other extensions listed in JSON per file; more are only counted, so
// that a file of endless extensions cannot fill memory.
constexpr std::size_t kListedExtensions = 1000;
constexpr std::size_t kApplicationIdBytes = 11;  // identifier (8) and authentication code (3)
constexpr std::uint8_t kLoopSubBlockId = 1;      // the looping sub-block of NETSCAPE2.0

struct ScreenFacts {
  std::string version;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t global_count = 0;  // 0 without a global table
  std::uint8_t background = 0;
  std::uint8_t resolution = 0;
};

struct ImageFacts {
  std::uint32_t number = 0;  // 1 = the first, as --frame counts
  std::uint16_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::uint16_t local_count = 0;  // 0 without a local table
  int code_size = -1;             // the LZW minimum code size byte; -1 when the input ends first
  GraphicControl control;         // the defaults when no graphic control came before the image
};

struct ExtensionFacts {
  int label = 0;
  std::uint32_t after_image = 0;  // how many images came before it
  std::string shown;              // a comment's first bytes, an application's identifier
  std::uint64_t length = 0;       // the bytes of all its sub-blocks
  bool has_loop = false;          // an application extension that sets the loop count
  std::uint16_t loop = 0;         // 0 = forever
};

struct Summary {
  std::uint32_t images = 0;
  bool trailer = false;     // the walk ended at the trailer, not at the input's end
  std::uint64_t stray = 0;  // bytes between blocks that the walk passes over
  bool has_loop = false;    // the first looping extension's count
  std::uint16_t loop = 0;
  std::vector<std::string> warnings;  // as the conversion prints them, without the leading space
};

// The looping application extensions: Netscape's, and the one some encoders write in its place.
bool sets_loop_count(const std::string& id) { return id == "NETSCAPE2.0" || id == "ANIMEXTS1.0"; }

const char* extension_kind(int label) {
  switch (label) {
    case kPlainTextLabel:
      return "plain text";
    case kCommentLabel:
      return "comment";
    case kApplicationLabel:
      return "application";
    default:
      return "unknown";
  }
}

// How one input's facts are printed.
class InfoPrinter {
 public:
  virtual ~InfoPrinter() = default;
  virtual void begin(const std::string& name, const ScreenFacts& screen) = 0;
  virtual void image(const ImageFacts& image) = 0;
  virtual void extension(const ExtensionFacts& extension) = 0;
  virtual void end(const Summary& summary) = 0;
  virtual void failed(const std::string& name, const std::string& reason) = 0;
};

// A comment's bytes, quoted, with what is not printable ASCII as an escape.
std::string quoted_text(const std::string& bytes) {
  std::string text = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      text += escape;
    } else {
      text += c;
    }
  }
  return text + "\"";
}

class TextPrinter : public InfoPrinter {
 public:
  explicit TextPrinter(std::FILE* out) : out_(out) {}

  void begin(const std::string& name, const ScreenFacts& screen) override {
    if (files_++ > 0) std::fputc('\n', out_);
    std::fprintf(out_, "%s: GIF%s, screen %ux%u, ", name.c_str(), screen.version.c_str(),
                 unsigned{screen.width}, unsigned{screen.height});
    if (screen.global_count == 0) {
      std::fputs("no global table", out_);
    } else {
      std::fprintf(out_, "global table of %u colours", unsigned{screen.global_count});
    }
    std::fprintf(out_, ", background index %u, colour resolution %u\n", unsigned{screen.background},
                 unsigned{screen.resolution});
  }

  void image(const ImageFacts& image) override {
    std::fprintf(out_, " image %lu: offset %u,%u, size %ux%u, %s, ",
                 static_cast<unsigned long>(image.number), unsigned{image.left},
                 unsigned{image.top}, unsigned{image.width}, unsigned{image.height},
                 image.interlaced ? "interlaced" : "not interlaced");
    if (image.local_count == 0) {
      std::fputs("no local table, ", out_);
    } else {
      std::fprintf(out_, "local table of %u colours, ", unsigned{image.local_count});
    }
    if (image.code_size < 0) {
      std::fputs("no LZW code size (the input ends)", out_);
    } else {
      std::fprintf(out_, "LZW code size %d", image.code_size);
    }
    const GraphicControl& control = image.control;
    std::fprintf(out_, ", disposal %u, ", unsigned{control.disposal});
    if (control.has_transparent) {
      std::fprintf(out_, "transparent index %u", unsigned{control.transparent});
    } else {
      std::fputs("no transparent index", out_);
    }
    std::fprintf(out_, ", delay %u.%02u s\n", unsigned{control.delay} / 100,
                 unsigned{control.delay} % 100);
  }

  void extension(const ExtensionFacts& extension) override {
    switch (extension.label) {
      case kCommentLabel:
        std::fprintf(out_, " comment of %llu bytes: %s%s\n",
                     static_cast<unsigned long long>(extension.length),
                     quoted_text(extension.shown).c_str(),
                     extension.length > extension.shown.size() ? "..." : "");
        break;
      case kApplicationLabel:
        std::fprintf(out_, " application extension %s", quoted_text(extension.shown).c_str());
        if (extension.has_loop) {
          std::fprintf(out_, ", loop count %u%s", unsigned{extension.loop},
                       extension.loop == 0 ? " (forever)" : "");
        }
        std::fputc('\n', out_);
        break;
      default:
        std::fprintf(out_, " extension 0x%02X (%s) of %llu bytes\n", extension.label,
                     extension_kind(extension.label),
                     static_cast<unsigned long long>(extension.length));
        break;
    }
  }

  void end(const Summary& summary) override {
    std::fprintf(out_, " %lu image%s, ", static_cast<unsigned long>(summary.images),
                 summary.images == 1 ? "" : "s");
    if (summary.has_loop) {
      std::fprintf(out_, "loop count %u%s, ", unsigned{summary.loop},
                   summary.loop == 0 ? " (forever)" : "");
    } else {
      std::fputs("no loop count, ", out_);
    }
    std::fputs(summary.trailer ? "trailer read" : "no trailer", out_);
    if (summary.stray > 0) {
      std::fprintf(out_, ", %llu stray byte%s passed over",
                   static_cast<unsigned long long>(summary.stray), summary.stray == 1 ? "" : "s");
    }
    std::fputc('\n', out_);
    for (const std::string& warning : summary.warnings)
      std::fprintf(out_, " %s\n", warning.c_str());
  }

  void failed(const std::string&, const std::string&) override {}  // standard error says it

 private:
  std::FILE* out_;
  int files_ = 0;
};

// A JSON string: UTF-8 passed through, any byte that is not part of a valid UTF-8 sequence taken
// as the Latin-1 character of its value, so that a document of any bytes is valid JSON.
std::string json_string(const std::string& bytes) {
  std::string text = "\"";
  const std::size_t size = bytes.size();
  for (std::size_t i = 0; i < size;) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;  // of a valid multi-byte sequence starting here
    if (byte >= 0xC2 && byte <= 0xF4) {
      const std::size_t need = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
      bool valid = i + need <= size;
      for (std::size_t k = 1; valid && k < need; ++k) {
        valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
      }
      if (valid && need >= 3) {
        // No overlong forms, no surrogates, nothing past U+10FFFF.
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        valid = !(byte == 0xE0 && second < 0xA0) && !(byte == 0xED && second >= 0xA0) &&
                !(byte == 0xF0 && second < 0x90) && !(byte == 0xF4 && second >= 0x90);
      }
      if (valid) length = need;
    }
    if (length > 0) {
      text.append(bytes, i, length);
      i += length;
      continue;
    }
    char escape[8];
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte < 0x20 || byte >= 0x7F) {
      std::snprintf(escape, sizeof escape, "\\u%04X", unsigned{byte});
      text += escape;
    } else {
      text += static_cast<char>(byte);
    }
    ++i;
  }
  return text + "\"";
}

class JsonPrinter : public InfoPrinter {
 public:
  JsonPrinter(std::FILE* out, bool several) : out_(out), several_(several) {
    if (several_) std::fputs("[\n", out_);
  }
  ~JsonPrinter() override {
    if (several_) std::fputs("\n]\n", out_);
  }
  JsonPrinter(const JsonPrinter&) = delete;
  JsonPrinter& operator=(const JsonPrinter&) = delete;

  void begin(const std::string& name, const ScreenFacts& screen) override {
    next_file();
    std::fprintf(out_,
                 "{\n  \"file\": %s,\n  \"version\": %s,\n"
                 "  \"screen\": {\"width\": %u, \"height\": %u},\n  \"global_table\": ",
                 json_string(name).c_str(), json_string(screen.version).c_str(),
                 unsigned{screen.width}, unsigned{screen.height});
    print_count(screen.global_count);
    std::fprintf(out_, ",\n  \"background\": %u,\n  \"color_resolution\": %u,\n  \"images\": [",
                 unsigned{screen.background}, unsigned{screen.resolution});
    images_ = 0;
    extensions_.clear();
    unlisted_ = 0;
  }

  void image(const ImageFacts& image) override {
    std::fprintf(out_,
                 "%s\n    {\"number\": %lu, \"left\": %u, \"top\": %u, \"width\": %u, "
                 "\"height\": %u, \"interlaced\": %s, \"local_table\": ",
                 images_++ > 0 ? "," : "", static_cast<unsigned long>(image.number),
                 unsigned{image.left}, unsigned{image.top}, unsigned{image.width},
                 unsigned{image.height}, image.interlaced ? "true" : "false");
    print_count(image.local_count);
    std::fputs(", \"lzw_code_size\": ", out_);
    if (image.code_size < 0) {
      std::fputs("null", out_);
    } else {
      std::fprintf(out_, "%d", image.code_size);
    }
    const GraphicControl& control = image.control;
    std::fprintf(out_, ", \"disposal\": %u, \"transparent\": ", unsigned{control.disposal});
    if (control.has_transparent) {
      std::fprintf(out_, "%u", unsigned{control.transparent});
    } else {
      std::fputs("null", out_);
    }
    std::fprintf(out_, ", \"delay\": %u}", unsigned{control.delay});
  }

  void extension(const ExtensionFacts& extension) override {
    if (extensions_.size() < kListedExtensions) {
      extensions_.push_back(extension);
    } else {
      ++unlisted_;
    }
  }

  void end(const Summary& summary) override {
    std::fputs(images_ > 0 ? "\n  ],\n" : "],\n", out_);
    print_extensions(kCommentLabel, "comments");
    print_extensions(kApplicationLabel, "applications");
    print_extensions(-1, "other_extensions");
    std::fprintf(out_, "  \"unlisted_extensions\": %llu,\n  \"image_count\": %lu,\n",
                 static_cast<unsigned long long>(unlisted_),
                 static_cast<unsigned long>(summary.images));
    std::fputs("  \"loop_count\": ", out_);
    if (summary.has_loop) {
      std::fprintf(out_, "%u", unsigned{summary.loop});
    } else {
      std::fputs("null", out_);
    }
    std::fprintf(out_, ",\n  \"trailer\": %s,\n  \"stray_bytes\": %llu,\n  \"warnings\": [",
                 summary.trailer ? "true" : "false",
                 static_cast<unsigned long long>(summary.stray));
    for (std::size_t i = 0; i < summary.warnings.size(); ++i) {
      std::fprintf(out_, "%s%s", i > 0 ? ", " : "", json_string(summary.warnings[i]).c_str());
    }
    std::fputs("]\n}", out_);
    if (!several_) std::fputc('\n', out_);
  }

  void failed(const std::string& name, const std::string& reason) override {
    next_file();
    std::fprintf(out_, "{\"file\": %s, \"error\": %s}", json_string(name).c_str(),
                 json_string(reason).c_str());
    if (!several_) std::fputc('\n', out_);
  }

 private:
  void next_file() {
    if (several_ && files_ > 0) std::fputs(",\n", out_);
    ++files_;
  }

  void print_count(std::uint16_t count) {
    if (count == 0) {
      std::fputs("null", out_);
    } else {
      std::fprintf(out_, "%u", unsigned{count});
    }
  }

  // The listed extensions of one label (-1: every label but comments and applications).
  void print_extensions(int label, const char* key) {
    std::fprintf(out_, "  \"%s\": [", key);
    bool first = true;
    for (const ExtensionFacts& e : extensions_) {
      const bool other = e.label != kCommentLabel && e.label != kApplicationLabel;
      if (label >= 0 ? e.label != label : !other) continue;
      std::fprintf(out_, "%s\n    {\"after_image\": %lu, ", first ? "" : ",",
                   static_cast<unsigned long>(e.after_image));
      first = false;
      if (label == kCommentLabel) {
        std::fprintf(out_, "\"text\": %s, \"length\": %llu}", json_string(e.shown).c_str(),
                     static_cast<unsigned long long>(e.length));
      } else if (label == kApplicationLabel) {
        std::fprintf(out_, "\"name\": %s, \"length\": %llu, \"loop_count\": ",
                     json_string(e.shown).c_str(), static_cast<unsigned long long>(e.length));
        if (e.has_loop) {
          std::fprintf(out_, "%u}", unsigned{e.loop});
        } else {
          std::fputs("null}", out_);
        }
      } else {
        std::fprintf(out_, "\"label\": %d, \"kind\": \"%s\", \"length\": %llu}", e.label,
                     extension_kind(e.label), static_cast<unsigned long long>(e.length));
      }
    }
    std::fputs(first ? "],\n" : "\n  ],\n", out_);
  }

  std::FILE* out_;
  bool several_;
  int files_ = 0;
  unsigned long images_ = 0;
  std::vector<ExtensionFacts> extensions_;
  std::uint64_t unlisted_ = 0;
};

struct CloseReader {
  void operator()(GifReader* file) const { static_cast<void>(gif_close(file)); }
};
using Reader = std::unique_ptr<GifReader, CloseReader>;

// An extension other than a graphic control, its label read: its sub-blocks to their terminator.
ExtensionFacts read_extension(GifReader* input, int label, std::uint32_t images) {
  ExtensionFacts facts;
  facts.label = label;
  facts.after_image = images;
  std::uint8_t block[255];
  for (int index = 0;; ++index) {
    const int size = gif_read_sub_block(input, block);
    if (size <= 0) break;
    const auto bytes = static_cast<std::size_t>(size);
    facts.length += bytes;
    const char* text = reinterpret_cast<const char*>(block);
    if (label == kCommentLabel) {
      const std::size_t room = kShownCommentBytes - facts.shown.size();
      facts.shown.append(text, bytes < room ? bytes : room);
    } else if (label == kApplicationLabel && index == 0) {
      facts.shown.assign(text, bytes < kApplicationIdBytes ? bytes : kApplicationIdBytes);
    } else if (label == kApplicationLabel && index == 1 && sets_loop_count(facts.shown) &&
               size >= 3 && block[0] == kLoopSubBlockId) {
      facts.has_loop = true;
      facts.loop = static_cast<std::uint16_t>(block[1] | block[2] << 8);
    }
  }
  return facts;
}

// The block walk of a conversion, without its decoding: the same blocks, met in the same order,
// from the screen to the trailer or the input's end.
Summary walk(GifReader* input, const std::string& name, std::uint32_t frame, InfoPrinter& printer) {
  Summary summary;
  GraphicControl control;    // for the next image
  bool frame_shown = false;  // render mode's walk would stop after this image
  std::uint8_t table[256 * 3];
  for (;;) {
    const int introducer = platform::read_byte(input->stream);
    if (introducer == EOF) break;
    if (introducer == kTrailer) {
      summary.trailer = true;
      break;
    }
    if (introducer == kExtensionIntroducer) {
      const int label = platform::read_byte(input->stream);
      if (label == EOF) break;
      if (label == kGraphicControlLabel) {
        static_cast<void>(gif_read_graphic_control(input, control));  // its end is the walk's
        continue;
      }
      const ExtensionFacts facts = read_extension(input, label, summary.images);
      if (facts.has_loop && !summary.has_loop) {
        summary.has_loop = true;
        summary.loop = facts.loop;
      }
      printer.extension(facts);
      continue;
    }
    if (introducer != kImageSeparator) {
      ++summary.stray;
      continue;
    }
    // As in the conversion, an image whose descriptor or local table is cut short is no image.
    if (gif_read_image_desc(input) != 0) break;
    if (input->has_local_table != 0 &&
        gif_read_color_table(input, input->local_count, table) != 0) {
      break;
    }
    ImageFacts image;
    image.number = ++summary.images;
    image.left = input->image_left;
    image.top = input->image_top;
    image.width = input->image_width;
    image.height = input->image_height;
    image.interlaced = input->interlaced != 0;
    image.local_count = input->local_count;
    image.control = control;
    control = GraphicControl{};  // a graphic control applies to the next image only
    image.code_size = platform::read_byte(input->stream);
    printer.image(image);
    if (image.code_size == EOF) break;
    const bool whole = gif_skip_sub_blocks(input) == 0 && std::feof(input->stream) == 0;
    if (frame != 0 && summary.images == frame && whole) frame_shown = true;
  }
  if (!summary.trailer && !frame_shown) {
    summary.warnings.push_back("Warning - " + name + " ends before its trailer");
  }
  if (frame > summary.images) {
    summary.warnings.push_back("Warning - " + name + " holds " + std::to_string(summary.images) +
                               " images: showing the frame after the last");
  }
  return summary;
}

// One input: 0 when it was read as a GIF, 1 when it could not be.
int show_one(const std::string& given, std::uint32_t frame, InfoPrinter& printer) {
  const std::string name = complete_input_name(given.c_str());
  Reader input(name == kStreamName ? gif_open_reader(platform::binary_stdin())
                                   : gif_open(name.c_str()));
  std::string reason;
  ScreenFault fault = ScreenFault::kNone;
  if (!input) {
    reason = platform::last_error_text();
  } else if (gif_read_screen(input.get(), &fault) != 0) {
    reason = screen_failure_reason(input.get(), fault);
  }
  if (!reason.empty()) {
    printer.failed(name, reason);
    std::fflush(stdout);  // in order with the line on standard error where both go to one log
    std::fprintf(stderr, "talvinor: %s: %s\n", name.c_str(), reason.c_str());
    return 1;
  }
  ScreenFacts screen;
  screen.version = input->version;
  screen.width = input->screen_width;
  screen.height = input->screen_height;
  screen.global_count = input->has_global_table != 0 ? input->global_count : 0;
  screen.background = input->background;
  screen.resolution = input->color_resolution;
  printer.begin(name, screen);
  std::uint8_t table[256 * 3];
  if (input->has_global_table != 0) {
    // A table cut short leaves the walk at the input's end, which it reports.
    static_cast<void>(gif_read_color_table(input.get(), input->global_count, table));
  }
  printer.end(walk(input.get(), name, frame, printer));
  return 0;
}

}  // namespace

int show_info(const std::vector<std::string>& names, InfoFormat format, std::uint32_t frame) {
  int status = 0;
  {
    std::unique_ptr<InfoPrinter> printer;
    if (format == InfoFormat::kJson) {
      printer = std::make_unique<JsonPrinter>(stdout, names.size() > 1);
    } else {
      printer = std::make_unique<TextPrinter>(stdout);
    }
    for (const std::string& name : names) {
      if (show_one(name, frame, *printer) != 0) status = 1;
    }
  }
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? status : 1;
}

}  // namespace talvinor
