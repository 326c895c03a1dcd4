// The colours and palettes the command line names: --background COLOR and --palette SPEC.
#pragma once

#include <string>

#include "render/color.h"

namespace talvinor {

// "#rrggbb" (hexadecimal digits of either case) or "r,g,b" (three decimal numbers of 0 to 255).
// false, leaving color as it was, for anything else.
bool parse_color(const std::string& text, Rgb& color);

}  // namespace talvinor
