/*
 * Puts a failed screen read into words; a stream error outranks the fault passed in.
 */
#include "driver/read_failure.h"

#include <cstdio>

#include "platform/platform.h"

namespace talvinor {

std::string screen_failure_reason(const GifReader* input, ScreenFault fault) {
  if (std::ferror(input->stream) != 0) return platform::last_error_text();
  // Any other fault, kNone included, reads as "not a GIF file".
  return fault == ScreenFault::kEndsEarly ? "ends before its screen descriptor" : "not a GIF file";
}

}  // namespace talvinor
