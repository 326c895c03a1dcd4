// Runs each file named on the command line through the fuzz target's checks, outside libFuzzer, so
// that every input the fuzzer ever broke on stays a test in the ordinary and sanitizer builds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The checks hold whole pictures in memory (giflib's raster of each output, its indices and its
// colours, for the designed and the compact output at once), so a screen of a few Gpixel would
// end in a failed allocation, which reads as a crash of the checks, not of the conversion. Past
// this many pixels a file is refused with a line of its own, unless TALVINOR_FUZZ_MAX_PIXELS says
// otherwise; every file of the public corpus but the 65535 x 65535 one is below it.
constexpr std::uint64_t kReplayMaxPixels = std::uint64_t{1} << 29;

// The screen's pixels, or 0 when the file is too short to say (the checks then judge it as it is).
std::uint64_t screen_pixels(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 10) return 0;
  const auto le16 = [&](std::size_t at) { return std::uint64_t{bytes[at]} | bytes[at + 1] << 8; };
  return le16(6) * le16(8);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  // The fuzzer passes over large screens to keep its pace; a file named here is checked up to the
  // screens the checks hold in memory, or TALVINOR_FUZZ_MAX_PIXELS, and refused past that.
  setenv("TALVINOR_FUZZ_MAX_PIXELS", std::to_string(kReplayMaxPixels).c_str(), 0);
  const std::uint64_t max_pixels =
      std::strtoull(std::getenv("TALVINOR_FUZZ_MAX_PIXELS"), nullptr, 10);
  // All are read first: the checks work in a scratch directory of their own, which they enter.
  std::vector<std::vector<std::uint8_t>> inputs;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 2;
    }
    try {
      inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception& e) {  // a folder opens, and its first read throws
      std::fprintf(stderr, "replay: cannot read %s: %s\n", argv[i], e.what());
      return 2;
    }
  }
  int refused = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::uint64_t pixels = screen_pixels(inputs[i]);
    if (pixels > max_pixels) {
      const std::vector<std::uint8_t>& b = inputs[i];
      std::fprintf(stderr,
                   "replay: %s: not checked: its %u x %u screen (%llu pixels) is past the %llu "
                   "pixels the checks hold in memory (TALVINOR_FUZZ_MAX_PIXELS)\n",
                   argv[i + 1], static_cast<unsigned>(b[6] | b[7] << 8),
                   static_cast<unsigned>(b[8] | b[9] << 8), static_cast<unsigned long long>(pixels),
                   static_cast<unsigned long long>(max_pixels));
      ++refused;
      continue;
    }
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", argv[i + 1], inputs[i].size());
    LLVMFuzzerTestOneInput(inputs[i].data(), inputs[i].size());
  }
  // A refused file was not judged: the status says so, so that a test of it cannot pass.
  return refused > 0 ? 3 : 0;
}
