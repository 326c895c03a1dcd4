// What a program printed on a console in text mode, as the designed text: the C runtime of a
// Windows console program writes each line feed as CR LF, and this undoes exactly that. A line
// feed without its CR (a console left in binary mode) is not undone: it shows as "<LF>", so that
// a comparison with the designed text fails.
#pragma once

#include <string>

namespace talvinor::test {

inline std::string from_console_text(const std::string& printed) {
  std::string text;
  text.reserve(printed.size());
  for (std::size_t i = 0; i < printed.size(); ++i) {
    if (printed[i] == '\r' && i + 1 < printed.size() && printed[i + 1] == '\n') continue;
    if (printed[i] == '\n' && (i == 0 || printed[i - 1] != '\r')) {
      text += "<LF>";
      continue;
    }
    text += printed[i];
  }
  return text;
}

}  // namespace talvinor::test
