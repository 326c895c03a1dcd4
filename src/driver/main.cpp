/*
 * Sets up the platform, then converts the arguments to UTF-8 strings, which stay alive here while
 * run uses pointers into them, and returns run's status.
 */
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  talvinor::platform::share_one_heap();
  talvinor::platform::install_interrupt_handlers();
  const std::vector<std::string> arguments = talvinor::platform::utf8_arguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  return talvinor::run(static_cast<int>(pointers.size()), pointers.data());
}
