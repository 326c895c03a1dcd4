// Where the run's messages go. The designed console is standard output; when the GIF itself goes
// to standard output the messages move to standard error, and a quiet run keeps only the lines
// that report a problem.
#pragma once

#include <cstdio>

namespace talvinor {

void console_set(std::FILE* stream, bool quiet);
std::FILE* console_stream();

// A warning or failure: always printed.
void console_say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A progress line or note about the run's course: left out of a quiet run.
void console_progress(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace talvinor
