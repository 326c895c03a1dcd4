// The histogram of a painted true colour canvas: one pass over its rows, split between up to four
// threads on a large screen.
#pragma once

#include "render/histogram.h"

namespace talvinor {

// Counts every row of the current area (the whole screen, 3 bytes a pixel, nothing dirty) into
// histogram, which has been started. The upper rows go through the row cache; on a large screen,
// where more threads can be had, the rows are cut into bands (as many as the processor runs
// threads at once, up to four), and each band below the first is read straight from the canvas
// file on a thread of its own into a histogram of its own, merged in, band after band, once the
// first is counted. The result is the one a pass from the top gives: where a merge might give
// another (the bands together holding more colours than the histogram does exactly), the rows
// below the first band are counted again in order.
// false when the work space could not be allocated.
bool count_canvas(Histogram& histogram);

}  // namespace talvinor
