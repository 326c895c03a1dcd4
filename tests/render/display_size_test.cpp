// The output's size for a display, worked out from the screen: crops at each edge and off it,
// --resize with a side kept to the aspect, and --fit, which keeps the aspect and never enlarges.
#include "render/display_size.h"

#include <gtest/gtest.h>

#include <string>

namespace talvinor {
namespace {

// Turns one table row into a request through the parsers, so each case also checks that its
// strings are accepted. An empty crop leaves the request's own default in place, and size is read
// only for the rules that need one. The checks are EXPECT because ASSERT can't be used in a
// function that returns a value.
DisplayRequest request_of(const std::string& crop, SizeRule rule, const std::string& size) {
  DisplayRequest request;
  if (!crop.empty()) {
    EXPECT_TRUE(parse_crop(crop, request)) << crop;
  }
  request.rule = rule;
  if (rule != SizeRule::kAsCropped) {
    EXPECT_TRUE(parse_display_size(size, rule == SizeRule::kResize, request.width, request.height))
        << size;
  }
  return request;
}

TEST(DisplaySize, SizesFollowTheirRule) {
  struct Case {
    std::uint16_t screen_width, screen_height;
    const char* crop;
    SizeRule rule;
    const char* size;
    // The crop expected back, in screen pixels; width and height below are the output's size after
    // the rule is applied to it.
    ScreenRect kept;
    std::uint16_t width, height;
  };
  // A free side follows the crop, not the screen: "_x8" on a 20x4 crop gives 20 * 8 / 4 = 40. In a
  // fit the tighter side decides: 100x50 into 240x40 scales by 40 / 50, giving 80x40. 99x1 into
  // 10x10 would be a tenth of a pixel high, and is held at 1.
  const Case cases[] = {
      {320, 200, "", SizeRule::kAsCropped, "", {0, 0, 320, 200}, 320, 200},
      {320, 200, "", SizeRule::kResize, "64x64", {0, 0, 320, 200}, 64, 64},
      {320, 200, "", SizeRule::kResize, "64x_", {0, 0, 320, 200}, 64, 40},
      {320, 200, "", SizeRule::kResize, "_x25", {0, 0, 320, 200}, 40, 25},
      {3, 1000, "", SizeRule::kResize, "1x_", {0, 0, 3, 1000}, 1, 333},
      {1000, 3, "", SizeRule::kResize, "2x_", {0, 0, 1000, 3}, 2, 1},  // never below 1
      {1, 1, "", SizeRule::kResize, "65535x_", {0, 0, 1, 1}, 65535, 65535},
      {16000, 12000, "", SizeRule::kFit, "240x240", {0, 0, 16000, 12000}, 240, 180},
      {12000, 16000, "", SizeRule::kFit, "240x240", {0, 0, 12000, 16000}, 180, 240},
      {100, 50, "", SizeRule::kFit, "240x240", {0, 0, 100, 50}, 100, 50},  // not enlarged
      {100, 50, "", SizeRule::kFit, "240x40", {0, 0, 100, 50}, 80, 40},
      {99, 1, "", SizeRule::kFit, "10x10", {0, 0, 99, 1}, 10, 1},
      {40, 30, "0,0,40x30", SizeRule::kAsCropped, "", {0, 0, 40, 30}, 40, 30},
      {40, 30, "0,5,10x10", SizeRule::kAsCropped, "", {0, 5, 10, 10}, 10, 10},
      {40, 30, "30,5,10x10", SizeRule::kFit, "5x5", {30, 5, 10, 10}, 5, 5},
      {40, 30, "7,0,20x4", SizeRule::kResize, "_x8", {7, 0, 20, 4}, 40, 8},
      {40, 30, "7,26,20x4", SizeRule::kResize, "10x_", {7, 26, 20, 4}, 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen_width << "x" << c.screen_height << " crop "
                                    << c.crop << " size " << c.size);
    DisplayGeometry geometry;
    std::string error;
    // ASSERT ends the whole test here, since the geometry means nothing after a refusal.
    ASSERT_TRUE(display_geometry(request_of(c.crop, c.rule, c.size), c.screen_width,
                                 c.screen_height, geometry, error))
        << error;
    EXPECT_EQ(geometry.crop.left, c.kept.left);
    EXPECT_EQ(geometry.crop.top, c.kept.top);
    EXPECT_EQ(geometry.crop.width, c.kept.width);
    EXPECT_EQ(geometry.crop.height, c.kept.height);
    EXPECT_EQ(geometry.width, c.width);
    EXPECT_EQ(geometry.height, c.height);
  }
}

TEST(DisplaySize, RefusesWhatCannotBeMade) {
  struct Case {
    std::uint16_t screen_width, screen_height;
    const char* crop;
    SizeRule rule;
    const char* size;
    // A part of the expected message, or null where the request must succeed.
    const char* said;
  };
  // The first two crops pass an edge by one pixel: 31 + 10 = 41 over 40, and 21 + 10 = 31 over 30.
  // 65535 + 1 would wrap to 0 in 16 bits and seem to fit. "_x40000" on 2x1 needs a width of 80000,
  // past 65535.
  const Case cases[] = {
      {40, 30, "31,0,10x10", SizeRule::kAsCropped, "",
       "the crop 31,0,10x10 lies outside the 40x30 screen"},
      {40, 30, "0,21,10x10", SizeRule::kAsCropped, "", "lies outside"},
      {40, 30, "65535,65535,1x1", SizeRule::kAsCropped, "", "lies outside"},
      {0, 0, "", SizeRule::kFit, "10x10", "the 0x0 screen has no pixels to resize"},
      {1, 1, "0,0,1x1", SizeRule::kAsCropped, "", nullptr},
      {2, 1, "", SizeRule::kResize, "_x40000", "larger than a GIF holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.crop << " " << c.size);
    DisplayGeometry geometry;
    std::string error;
    const bool made = display_geometry(request_of(c.crop, c.rule, c.size), c.screen_width,
                                       c.screen_height, geometry, error);
    // Null is handled apart because std::string::find must not be given a null pointer.
    if (c.said == nullptr) {
      EXPECT_TRUE(made);
    } else {
      EXPECT_FALSE(made);
      EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace talvinor
