// Chooses the output's colours for a frame that shows more than it may hold.
#pragma once

#include <cstdint>

#include "render/histogram.h"

namespace talvinor {

// At most n (2..256) colours for the pixels the histogram holds, into palette (3 bytes each), and
// their count: fewer only when the histogram holds fewer cells. The histogram's cells are cut in
// two, the cut that lowers the squared error most each time, until there are n groups; then a
// few rounds of k-means move each colour to the mean of the cells nearest to it. The same
// histogram gives the same colours on every run and machine (IEEE double arithmetic, summed in a
// fixed order). 0 when its work space could not be allocated.
std::uint16_t quantize(const Histogram& histogram, std::uint16_t n, std::uint8_t* palette);

}  // namespace talvinor
