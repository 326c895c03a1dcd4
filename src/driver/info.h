// --info: what each input holds, read with the block walk's own readers and printed as text or
// as JSON, with the warnings its conversion would print. No file is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/options.h"

namespace talvinor {

// Prints what each of names (completed as inputs are; "-" is standard input) holds on standard
// output. frame is --frame's number (0 without it), for the warnings of render mode. An input
// that cannot be opened or is not a GIF gets one line on standard error and the next one is read.
// 0 when every input was read as a GIF and standard output took everything, 1 otherwise.
int show_info(const std::vector<std::string>& names, InfoFormat format, std::uint32_t frame);

}  // namespace talvinor
