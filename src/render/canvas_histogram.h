// The histogram of a painted true colour canvas: one pass over its rows, split between two
// threads on a large screen.
#pragma once

#include "render/histogram.h"

namespace talvinor {

// Counts every row of the current area (the whole screen, 3 bytes a pixel, nothing dirty) into
// histogram, which has been started. The upper rows go through the row cache; on a large screen,
// where a second thread can be had, the lower half is read straight from the canvas file on it
// into a histogram of its own, and merged in once the upper half is counted. The result is the
// one a pass from the top gives: where a merge might give another (the two together holding
// more colours than the histogram does exactly), the lower rows are counted again in order.
// false when the work space could not be allocated.
bool count_canvas(Histogram& histogram);

}  // namespace talvinor
