// The block walk: every block after the screen descriptor and global table, each image painted
// onto the canvas as the skip plan and the mode say.
#pragma once

#include <cstdint>
#include <optional>

#include "common/palette.h"
#include "decode/lzw_decoder.h"
#include "driver/encode_follower.h"
#include "driver/frame_files.h"
#include "gif/gif_file.h"
#include "gif/skip_plan.h"
#include "render/render_state.h"

namespace talvinor {

enum class WalkEnd {
  kTrailerRead,
  kInputEnded,
  kFrameShown,  // render mode's frame is painted (or, painting again, the images asked for)
  kCanvasFailed,
  kFrameFailed,  // a frame's own file could not be written
};

// The output's image written while the walk paints the last image, when the run allows it.
struct Following {
  EncodeFollower* follower;
  GifWriter* writer;
  EncodeFollower::Encode encode;
  bool broken = false;  // an encoding given up could not be cut back: the output is lost
};

class BlockWalk {
 public:
  // render is nullptr in the designed conversion, following when no encoder follows the walk.
  // frames, with render mode, writes each frame to a file of its own; nullptr for one output.
  BlockWalk(GifReader* input, SkipPlan& plan, RenderState* render, Following* following,
            FrameFiles* frames = nullptr)
      : input_(input), plan_(plan), render_(render), following_(following), frames_(frames) {}

  // From the input's position, the first block after the screen descriptor and global table, to
  // the trailer, the input's end, render mode's frame or a canvas file that fails. The plan's
  // images are passed over, and where it asks the canvas is painted again, quietly.
  WalkEnd walk();

 private:
  // again: painting again, quietly and passing over nothing, through `images` images.
  WalkEnd walk_blocks(bool again, std::uint32_t images);
  // One image from its descriptor on; nothing when the walk goes on.
  std::optional<WalkEnd> paint_image(bool again);
  // False when the canvas file failed while painting again: the canvas is not whole.
  bool repaint(const Repaint& from);
  void keep_follower_whole();
  void follow_last_image();
  PixelMap* map() { return render_ != nullptr ? render_->map() : nullptr; }

  GifReader* input_;
  SkipPlan& plan_;
  RenderState* render_;
  Following* following_;
  FrameFiles* frames_;
  // The current image's local table. Render mode maps the image's colours through it; the
  // designed conversion drops it.
  Palette local_;
};

}  // namespace talvinor
