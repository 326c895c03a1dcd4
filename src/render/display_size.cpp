/*
 * Reads the words for size, crop and filter, then turns a request and the screen's size into the
 * part of the screen read and the output's size. Parsing checks only the form and the 16-bit
 * range; whether a crop fits is settled in display_geometry, where the screen is known. A side of
 * 0 stands for "_" from parse_side on, until display_geometry puts in the side that keeps the
 * aspect.
 */
#include "render/display_size.h"

#include <cstdint>

namespace talvinor {
namespace {

// Decimal digits only, at most max; false for an empty text, a sign or anything else.
bool parse_number(const std::string& text, std::uint32_t max, std::uint32_t& value) {
  // Ten digits make at most 9999999999, which the 64-bit sum holds, so the test against max sees
  // the true number.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t number = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  if (number > max) return false;
  value = static_cast<std::uint32_t>(number);
  return true;
}

bool parse_side(const std::string& text, bool allow_keep, std::uint16_t& side) {
  if (allow_keep && text == "_") {
    side = 0;
    return true;
  }
  std::uint32_t value = 0;
  if (!parse_number(text, 65535, value) || value == 0) return false;
  side = static_cast<std::uint16_t>(value);
  return true;
}

// a * b / c to the nearest whole number (halves up), at least 1.
std::uint32_t scaled(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  // Half the divisor is added before dividing, both doubled to stay whole: 3 * 1 / 2 gives (6 + 2)
  // / 4 = 2. c must not be 0.
  const std::uint64_t value = (2 * std::uint64_t{a} * b + c) / (2 * std::uint64_t{c});
  return value == 0 ? 1 : static_cast<std::uint32_t>(value);
}

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

bool parse_display_size(const std::string& text, bool allow_keep, std::uint16_t& width,
                        std::uint16_t& height) {
  const std::size_t by = text.find('x');
  if (by == std::string::npos) return false;
  if (!parse_side(text.substr(0, by), allow_keep, width) ||
      !parse_side(text.substr(by + 1), allow_keep, height)) {
    return false;
  }
  return width != 0 || height != 0;  // "_x_" keeps nothing to work from
}

bool parse_crop(const std::string& text, DisplayRequest& request) {
  const std::size_t first = text.find(',');
  // Without a first comma second is npos as well, so the one test below covers both.
  const std::size_t second = first == std::string::npos ? first : text.find(',', first + 1);
  if (second == std::string::npos) return false;
  std::uint32_t left = 0, top = 0;
  std::uint16_t width = 0, height = 0;
  if (!parse_number(text.substr(0, first), 65535, left) ||
      !parse_number(text.substr(first + 1, second - first - 1), 65535, top) ||
      !parse_display_size(text.substr(second + 1), false, width, height)) {
    return false;
  }
  // Everything was parsed into locals, so a refused text leaves the request as it was.
  request.crop_given = true;
  request.crop_left = left;
  request.crop_top = top;
  request.crop_width = width;
  request.crop_height = height;
  return true;
}

bool parse_filter(const std::string& text, ResampleFilter& filter) {
  if (text == "lanczos") {
    filter = ResampleFilter::kLanczos;
  } else if (text == "box") {
    filter = ResampleFilter::kBox;
  } else if (text == "nearest") {
    filter = ResampleFilter::kNearest;
  } else {
    return false;
  }
  return true;
}

bool display_geometry(const DisplayRequest& request, std::uint16_t screen_width,
                      std::uint16_t screen_height, DisplayGeometry& geometry, std::string& error) {
  geometry.crop = {0, 0, screen_width, screen_height};
  if (request.crop_given) {
    // A crop may end exactly on the edge: left 600 and width 40 pass on a screen 640 wide.
    if (std::uint64_t{request.crop_left} + request.crop_width > screen_width ||
        std::uint64_t{request.crop_top} + request.crop_height > screen_height) {
      error = "the crop " + std::to_string(request.crop_left) + "," +
              std::to_string(request.crop_top) + "," +
              size_text(request.crop_width, request.crop_height) + " lies outside the " +
              size_text(screen_width, screen_height) + " screen";
      return false;
    }
    geometry.crop = {static_cast<std::uint16_t>(request.crop_left),
                     static_cast<std::uint16_t>(request.crop_top),
                     static_cast<std::uint16_t>(request.crop_width),
                     static_cast<std::uint16_t>(request.crop_height)};
  }
  const std::uint32_t from_width = geometry.crop.width;
  const std::uint32_t from_height = geometry.crop.height;
  geometry.width = geometry.crop.width;
  geometry.height = geometry.crop.height;
  if (request.rule == SizeRule::kAsCropped) return true;
  // scaled divides by these sides, so an empty screen must stop here.
  if (from_width == 0 || from_height == 0) {
    error = "the " + size_text(from_width, from_height) + " screen has no pixels to resize";
    return false;
  }
  std::uint32_t width = request.width;
  std::uint32_t height = request.height;
  if (request.rule == SizeRule::kResize) {
    // parse_display_size lets only one side be 0, so the other is there to scale from.
    if (width == 0) width = scaled(height, from_width, from_height);
    if (height == 0) height = scaled(width, from_height, from_width);
    // One long side can grow past 16 bits: 10000x10 brought to a height of 100 would be 100000
    // wide.
    if (width > 65535 || height > 65535) {
      error = "keeping the aspect, " + size_text(width, height) + " is larger than a GIF holds";
      return false;
    }
  } else if (from_width <= width && from_height <= height) {
    width = from_width;  // fitting never enlarges
    height = from_height;
  } else if (std::uint64_t{width} * from_height <= std::uint64_t{height} * from_width) {
    height = scaled(width, from_height, from_width);  // the width is the limit
  } else {
    width = scaled(height, from_width, from_height);
  }
  // Both sides fit 16 bits here: a resize was checked above, and a fitted side never rounds past
  // its whole-number limit.
  geometry.width = static_cast<std::uint16_t>(width);
  geometry.height = static_cast<std::uint16_t>(height);
  return true;
}

}  // namespace talvinor
