#include "driver/block_walk.h"

#include <cstdio>

#include "canvas/canvas.h"
#include "common/console.h"
#include "gif/block_reader.h"
#include "platform/platform.h"

namespace talvinor {

WalkEnd BlockWalk::walk() {
  const WalkEnd end = walk_blocks(false, 0);
  // The walk met fewer images than the first pass found (the input changed in between), so what
  // it passed over is painted after all. A canvas file that fails then (render mode's saved copies
  // grow it) leaves the canvas wrong, as it would during the walk.
  if (const std::optional<Repaint> from = plan_.repaint_at_end()) {
    if (!repaint(*from)) return WalkEnd::kCanvasFailed;
  }
  return end;
}

WalkEnd BlockWalk::walk_blocks(bool again, std::uint32_t images) {
  for (std::uint32_t painted = 0; !again || painted < images;) {
    switch (platform::read_byte(input_->stream)) {
      case EOF:
        return WalkEnd::kInputEnded;
      case kTrailer:
        return WalkEnd::kTrailerRead;
      case kExtensionIntroducer:
        if (render_ != nullptr) {
          render_->read_extension(input_);
        } else {
          static_cast<void>(gif_skip_extension(input_));  // extensions carry nothing we keep
        }
        break;
      case kImageSeparator:
        if (const std::optional<WalkEnd> end = paint_image(again)) return *end;
        ++painted;
        break;
      default:
        break;  // stray bytes between blocks are passed over
    }
  }
  return WalkEnd::kFrameShown;
}

std::optional<WalkEnd> BlockWalk::paint_image(bool again) {
  if (!again) keep_follower_whole();
  if (gif_read_image_desc(input_) != 0) return WalkEnd::kInputEnded;
  if (input_->has_local_table != 0 &&
      gif_read_color_table(input_, input_->local_count, local_.rgb.data()) != 0) {
    return WalkEnd::kInputEnded;
  }
  if (render_ != nullptr && render_->start_image(input_, local_) != 0) {
    return WalkEnd::kCanvasFailed;
  }
  canvas_set_area(input_->image_left, input_->image_top, input_->image_width, input_->image_height,
                  input_->interlaced == 0);
  if (again) {
    const DecodeResult decoded = gif_decode_image(input_, map());
    canvas_flush();
    if (decoded.outcome == DecodeOutcome::kInputEnded) return WalkEnd::kInputEnded;
    return std::nullopt;
  }
  console_progress(" processing input image at offset %u,%u\n", unsigned{input_->image_left},
                   unsigned{input_->image_top});
  follow_last_image();
  // A short image keeps what was painted. The plan passes over images that later ones paint over
  // whole, and asks for the canvas to be painted again when one of those stops short.
  DecodeOutcome outcome = DecodeOutcome::kEnded;
  bool canvas_whole = true;
  if (plan_.pass_over_next(input_)) {
    if (gif_skip_image_data(input_) != 0) outcome = DecodeOutcome::kInputEnded;
  } else {
    const DecodeResult decoded = gif_decode_image(input_, map());
    outcome = decoded.outcome;
    if (const std::optional<Repaint> from = plan_.repaint_after(input_, decoded.filled)) {
      canvas_whole = repaint(*from);
    }
  }
  canvas_flush();
  if (!canvas_whole) return WalkEnd::kCanvasFailed;
  // Each frame is written once its image is painted, before that image's disposal; an image cut
  // short by the input's end is written as painted, as a single frame would be.
  if (frames_ != nullptr && render_ != nullptr && frames_->wants(render_->images()) &&
      !frames_->write(render_->images(), render_->table().rgb(), render_->table().count())) {
    return frames_->temp_failed() ? WalkEnd::kCanvasFailed : WalkEnd::kFrameFailed;
  }
  if (outcome == DecodeOutcome::kInputEnded) return WalkEnd::kInputEnded;
  if (render_ != nullptr && render_->frame_shown()) return WalkEnd::kFrameShown;
  return std::nullopt;
}

bool BlockWalk::repaint(const Repaint& from) {
  canvas_flush();
  std::uint64_t resume = 0;
  if (!platform::stream_offset(input_->stream, resume)) return true;
  canvas_clear();
  RenderState::Counts counts{};
  if (render_ != nullptr) counts = render_->begin_repaint();
  WalkEnd end = WalkEnd::kInputEnded;
  if (platform::seek_stream(input_->stream, from.from)) end = walk_blocks(true, from.images);
  if (render_ != nullptr) render_->end_repaint(counts);
  std::clearerr(input_->stream);
  static_cast<void>(platform::seek_stream(input_->stream, resume));
  return end != WalkEnd::kCanvasFailed;
}

// An image after the last one the first pass found: the input changed in between, and the image
// may paint rows already encoded. The image is written after the walk instead.
void BlockWalk::keep_follower_whole() {
  if (following_ == nullptr) return;
  EncodeFollower* const follower = following_->follower;
  if (follower->running() && !follower->abandon()) following_->broken = true;
}

// Nothing paints the canvas after the last image: its rows can be encoded as they are done.
void BlockWalk::follow_last_image() {
  if (following_ == nullptr) return;
  EncodeFollower* const follower = following_->follower;
  if (!follower->running() && !following_->broken && plan_.next_is_last_painted()) {
    static_cast<void>(
        follower->start(following_->writer, input_->interlaced != 0, following_->encode));
  }
}

}  // namespace talvinor
