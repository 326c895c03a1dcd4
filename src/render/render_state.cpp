#include "render/render_state.h"

#include "canvas/canvas.h"
#include "common/console.h"

namespace talvinor {
namespace {

constexpr std::uint8_t kDisposeToBackground = 2;
constexpr std::uint8_t kDisposeToPrevious = 3;

}  // namespace

RenderState::RenderState(const GifReader* input, const Palette& global,
                         const RenderOptions& options)
    : global_(global),
      has_global_(input->has_global_table != 0),
      global_count_(input->global_count),
      frame_(options.frame) {
  background_ =
      table_.start(has_global_ ? global.rgb.data() : nullptr, global_count_, input->background);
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
    canvas_fill_area(background_);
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
  table_.map_image(map_, table, has_local ? input->local_count : global_count_, global,
                   control.has_transparent ? control.transparent : -1);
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
  const Counts counts{map_.approximated, images_};
  images_ = 0;
  control_ = GraphicControl{};
  disposal_ = 0;
  return counts;
}

void RenderState::end_repaint(const Counts& counts) {
  map_.approximated = counts.approximated;
  images_ = counts.images;
}

void RenderState::say_warnings(const std::string& input_name) const {
  if (frame_ > images_) {
    console_say(" Warning - %s holds %u images: showing the frame after the last\n",
                input_name.c_str(), static_cast<unsigned>(images_));
  }
  if (map_.approximated > 0) {
    console_say(" Warning - %llu pixels took the nearest of the 256 output colours\n",
                static_cast<unsigned long long>(map_.approximated));
  }
}

}  // namespace talvinor
