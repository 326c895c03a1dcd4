// The conversion run: the order of the whole run, its console messages and status.
#pragma once

#include "driver/options.h"

namespace talvinor {

// Converts options.input_name into options.output_name. Returns the exit status: 0 when the run
// completed, 1 otherwise.
int convert(const RunOptions& options);

// The program: reads the command line and converts. Returns the exit status.
int run(int argc, const char* const* argv);

}  // namespace talvinor
