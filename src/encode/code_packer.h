// Packing LZW codes into the output's data sub-blocks.
#pragma once

#include <cstdint>

#include "gif/gif_file.h"

namespace talvinor {

// Adds one code of the writer's current code_size bits to the sub-block being assembled, least
// significant bit first. The sub-block goes out once it holds more than 250 data bytes, and after
// the end code. 0, or -1 when writing a sub-block failed.
int emit_code(GifFile* file, std::uint16_t code);

}  // namespace talvinor
