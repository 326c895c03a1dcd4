// The conversion run: command line, the order of the whole run, its console messages and status.
#pragma once

#include <string>

namespace talvinor {

// A name as it is opened and printed: ".GIF" appended when it holds no dot anywhere.
std::string complete_name(const char* name);

// Converts argv[1] into argv[2]. Returns the exit status: 0 when the run completed, 1 otherwise.
int run(int argc, const char* const* argv);

// Makes SIGINT, SIGTERM and SIGHUP remove the canvas file before the process ends as the signal
// would have ended it, and makes a write past a file-size limit (SIGXFSZ) or to a console whose
// reader has gone (SIGPIPE) a failed write instead of the end of the process.
void install_signal_handlers();

}  // namespace talvinor
