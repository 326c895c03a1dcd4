// A run of the program on input from a regular file beside a run on the same bytes from a FIFO of
// the same name. The FIFO cannot be read twice, so that run plans nothing ahead: it decodes every
// image and encodes once the block walk is over.
#pragma once

#include <string>
#include <vector>

#include "support/gif_bytes.h"
#include "support/run_program.h"

namespace talvinor::test {

struct TwoRuns {
  RunResult file, fifo;
  Bytes file_output, fifo_output;
};

// options come before the names "in.gif" and "out.gif".
TwoRuns run_from_file_and_fifo(const Bytes& input, std::vector<std::string> options = {},
                               const RunOptions& run_options = {});

}  // namespace talvinor::test
