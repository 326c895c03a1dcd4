// Why an input could not be read as a GIF, in the words of the line on standard error: shared by
// the conversion and --info, so that both name a failure alike.
#pragma once

#include <string>

#include "gif/block_reader.h"
#include "gif/gif_file.h"

namespace talvinor {

// After gif_read_screen failed with fault: the system's reason for a stream that could not be read
// (a directory opens as a stream and says what it is when read), "not a GIF file", or "ends before
// its screen descriptor".
std::string screen_failure_reason(const GifReader* input, ScreenFault fault);

}  // namespace talvinor
