/*
 * Prints printf-style messages to one shared stream, looked up at each call, so console_set
 * affects only later messages.
 */
#include "common/console.h"

#include <cstdarg>

namespace talvinor {
namespace {

std::FILE* g_stream = nullptr;  // nullptr stands for standard output, which is not a constant
bool g_quiet = false;

}  // namespace

// The stream is borrowed and must stay open while messages are printed; nullptr restores standard
// output.
void console_set(std::FILE* stream, bool quiet) {
  g_stream = stream;
  g_quiet = quiet;
}

std::FILE* console_stream() { return g_stream != nullptr ? g_stream : stdout; }

void console_say(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(console_stream(), format, arguments);
  va_end(arguments);
}

void console_progress(const char* format, ...) {
  // Returning before va_start leaves no argument list needing va_end.
  if (g_quiet) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(console_stream(), format, arguments);
  va_end(arguments);
}

}  // namespace talvinor
