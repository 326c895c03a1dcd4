#include "driver/run.h"

int main(int argc, char** argv) {
  talvinor::install_signal_handlers();
  return talvinor::run(argc, argv);
}
