#include "render/render_state.h"

#include <cstring>

#include "canvas/canvas.h"
#include "common/console.h"

namespace talvinor {
namespace {

constexpr std::uint8_t kDisposeToBackground = 2;
constexpr std::uint8_t kDisposeToPrevious = 3;

// On a true colour canvas, each index's colour: from the image's table, black past its end, the
// grey (i, i, i) for an image with neither table; transparent not painted.
void map_colors(PixelMap& map, const std::uint8_t* table, std::uint16_t count, int transparent) {
  for (std::uint32_t i = 0; i < 256; ++i) {
    map.rgb[i] = table == nullptr ? i * 0x010101u : i < count ? rgb_at(table, i) : 0;
  }
  if (transparent >= 0) map.rgb[static_cast<std::uint8_t>(transparent)] = PixelMap::kClearRgb;
  map.identity = 0;  // every row is composed through the map
  map.key = -1;
  map.key_limit = 0;
}

}  // namespace

RenderState::RenderState(const GifReader* input, const Palette& global,
                         const RenderOptions& options)
    : global_(global),
      has_global_(input->has_global_table != 0),
      global_count_(input->global_count),
      frame_(options.frame) {
  const std::uint8_t* const table = has_global_ ? global.rgb.data() : nullptr;
  if (!options.has_background) {
    background_ = table_.start(table, global_count_, input->background);
    background_rgb_ = rgb_at(table_.rgb(), background_);
    return;
  }
  // The GIF's background entry is not placed: only the colour asked for is the background.
  static_cast<void>(table_.start(table, global_count_, table != nullptr ? 0 : 1));
  const std::uint16_t placed = table_.place(options.background);
  // A colour the table has no room for: the canvas holds colours from the start, all of them the
  // background's, which then fills index 0's place in the widened map.
  widen_at_start_ = placed == OutputTable::kNoRoom;
  background_ = widen_at_start_ ? 0 : static_cast<std::uint8_t>(placed);
  background_rgb_ = options.background;
}

int RenderState::start_canvas() { return widen_at_start_ ? widen_canvas() : 0; }

// Every output index becomes its colour, the fill (the background's index) the background's.
int RenderState::widen_canvas() {
  std::uint8_t colors[768] = {};
  std::memcpy(colors, table_.rgb(), 3u * table_.count());
  put_rgb(colors, background_, background_rgb_);
  if (canvas_widen(colors) != 0) return -1;
  true_color_ = true;
  return 0;
}

void RenderState::read_extension(GifReader* input) {
  static_cast<void>(gif_read_extension(input, control_));
}

// The last image's disposal, before the next image is drawn: 2 paints its rectangle with the
// background, 3 gives it back what it held before; 0, 1 and 4 to 7 keep the frame.
void RenderState::dispose() {
  if (disposal_ != kDisposeToBackground && disposal_ != kDisposeToPrevious) return;
  canvas_set_area(left_, top_, width_, height_, true);
  if (disposal_ == kDisposeToBackground) {
    canvas_fill_area(true_color_ ? background_rgb_ : background_);
  } else {
    canvas_restore_area();
  }
  canvas_flush();
  disposal_ = 0;
}

int RenderState::start_image(const GifReader* input, const Palette& local) {
  dispose();
  const GraphicControl control = control_;
  control_ = GraphicControl{};  // a graphic control applies to the next image only
  ++images_;
  const bool has_local = input->has_local_table != 0;
  const bool global = !has_local && has_global_;
  const std::uint8_t* const table = has_local ? local.rgb.data()
                                    : global  ? global_.rgb.data()
                                              : nullptr;
  const std::uint16_t count = has_local ? input->local_count : global_count_;
  const int transparent = control.has_transparent ? control.transparent : -1;
  // Colours that might not fit the output table: from this image on, the canvas holds colours.
  if (!true_color_ && !table_.has_room_for(table, count) && widen_canvas() != 0) return -1;
  if (true_color_) {
    map_colors(map_, table, count, transparent);
  } else {
    table_.map_image(map_, table, count, global, transparent);
  }
  disposal_ = control.disposal;
  left_ = input->image_left;
  top_ = input->image_top;
  width_ = input->image_width;
  height_ = input->image_height;
  if (control.disposal != kDisposeToPrevious) return 0;
  canvas_set_area(left_, top_, width_, height_, true);
  const int saved = canvas_save_area();
  canvas_flush();
  return saved;
}

RenderState::Counts RenderState::begin_repaint() {
  const Counts counts{images_};
  images_ = 0;
  control_ = GraphicControl{};
  disposal_ = 0;
  return counts;
}

void RenderState::end_repaint(const Counts& counts) { images_ = counts.images; }

void RenderState::say_warnings(const std::string& input_name) const {
  if (frame_ > images_) {
    console_say(" Warning - %s holds %u images: showing the frame after the last\n",
                input_name.c_str(), static_cast<unsigned>(images_));
  }
}

}  // namespace talvinor
