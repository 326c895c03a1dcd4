// Runs each file named on the command line through the fuzz target's checks, outside libFuzzer, so
// that every input the fuzzer ever broke on stays a test in the ordinary and sanitizer builds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  // The fuzzer passes over large screens to keep its pace; a file named here is checked whatever
  // its screen, unless TALVINOR_FUZZ_MAX_PIXELS says otherwise.
  setenv("TALVINOR_FUZZ_MAX_PIXELS", "18446744073709551615", 0);
  // All are read first: the checks work in a scratch directory of their own, which they enter.
  std::vector<std::vector<std::uint8_t>> inputs;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 2;
    }
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", argv[i + 1], inputs[i].size());
    LLVMFuzzerTestOneInput(inputs[i].data(), inputs[i].size());
  }
  return 0;
}
