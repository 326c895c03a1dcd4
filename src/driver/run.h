// The conversion run: the order of the whole run, its console messages and status.
#pragma once

#include "driver/options.h"
#include "render/fixed_palette.h"

namespace talvinor {

// Converts options.input_name into options.output_name. Returns the exit status: 0 when the run
// completed, 1 otherwise. palette is the --palette SPEC already read (a run of many inputs reads
// it once, for all of them); nullptr to have it read here, when one is given.
int convert(const RunOptions& options, const FixedPalette* palette = nullptr);

// The program: reads the command line and converts. Returns the exit status.
int run(int argc, const char* const* argv);

}  // namespace talvinor
