// The size the output takes for a display: the part of the screen kept (--crop) and the size it
// is brought to (--resize, --fit), read from the command line's words and worked out once the
// screen's size is known.
#pragma once

#include <cstdint>
#include <string>

#include "render/resample.h"

namespace talvinor {

enum class SizeRule {
  kAsCropped,  // no --resize or --fit: the crop's (or the screen's) own size
  kResize,     // exactly width x height; a side of 0 (given as _) keeps the aspect ratio
  kFit,        // the largest size within width x height with the aspect kept, never enlarged
};

struct DisplayRequest {
  bool crop_given = false;
  std::uint32_t crop_left = 0, crop_top = 0, crop_width = 0, crop_height = 0;
  SizeRule rule = SizeRule::kAsCropped;
  std::uint16_t width = 0;  // 0: kept to the aspect (--resize _xH)
  std::uint16_t height = 0;
  ResampleFilter filter = ResampleFilter::kLanczos;

  // Whether the output differs in any way from the screen as painted.
  bool changes_picture() const { return crop_given || rule != SizeRule::kAsCropped; }
};

// "WxH", each side 1 to 65535; with allow_keep one side (not both) may be "_", read as 0.
bool parse_display_size(const std::string& text, bool allow_keep, std::uint16_t& width,
                        std::uint16_t& height);
// "X,Y,WxH": the corner from 0, the size from 1.
bool parse_crop(const std::string& text, DisplayRequest& request);
// "lanczos", "box" or "nearest".
bool parse_filter(const std::string& text, ResampleFilter& filter);

// What a display request makes of a screen.
struct DisplayGeometry {
  ScreenRect crop;                      // the part of the screen read
  std::uint16_t width = 0, height = 0;  // the output's size
  // Whether the crop is brought to another size; false when it is written as it is.
  bool resized() const { return width != crop.width || height != crop.height; }
};

// Works out the geometry for a screen of screen_width x screen_height. false when the crop does
// not lie wholly on the screen; error then says so, in words for the user.
bool display_geometry(const DisplayRequest& request, std::uint16_t screen_width,
                      std::uint16_t screen_height, DisplayGeometry& geometry, std::string& error);

}  // namespace talvinor
