// The page's entry into the program, for its WebAssembly build: the worker calls talvinor_main
// once per conversion with the same arguments as the command line, after putting the input into
// the module's file system. The console is unbuffered, so that each progress line reaches the
// page as it is printed, carriage return and all.
#include <cstdio>

#include "driver/run.h"

extern "C" int talvinor_main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  return talvinor::run(argc, argv);
}
