// talvinor_bench_clear_study: how big compact mode's image data would be under other choices of
// when to clear the string table, for the flattened canvas of each GIF given.
//
//   talvinor_bench_clear_study FLAT.gif...
//
// FLAT.gif is the designed conversion's output (one image, the whole screen). For each file one
// line: its name and pixels, then the image data bytes (sub-block counts and terminator included)
// under each strategy, in the order of the header line:
//   full        clear once code 4,095 is taken (what compact mode writes)
//   full-1      clear once 4,094 is taken (giflib's encoder)
//   cum/G/T     as full, and also clear early at a check every G pixels once the table holds
//               1,024 strings, when the pixels per output bit since the last clear have fallen
//               below the best seen at a check since that clear by more than T per mille
//               (compress(1)'s test, made before the table is full)
//   win/G/T     as full, and also clear early when the pixels per bit of the last G pixels have
//               fallen below those of the G before by more than T per mille
// Every strategy is plain greedy LZW, widening where decoders widen; only the clear points move.
#include <gif_lib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kTableCodes = 4096;
constexpr std::uint32_t kHashBits = 14;
constexpr std::uint32_t kHashSlots = 1u << kHashBits;

struct Strategy {
  std::string name;
  std::uint32_t last_code;  // the table is full once this code is taken
  int kind;                 // 0: only when full, 1: cumulative ratio, 2: windowed ratio
  std::uint32_t gap;        // pixels between checks
  std::uint32_t per_mille;  // the fall that makes a clear
};

// Greedy LZW over pixels; returns the bits of the code stream.
std::uint64_t encoded_bits(const std::vector<std::uint8_t>& pixels, std::uint32_t min_code_size,
                           const Strategy& s) {
  static std::uint32_t slots[kHashSlots];
  std::memset(slots, 0, sizeof slots);
  std::vector<std::uint32_t> used;
  const std::uint32_t clear = 1u << min_code_size;
  std::uint32_t next = clear + 2;
  std::uint32_t width = min_code_size + 1;
  std::uint64_t bits = width;  // the first clear code
  std::uint64_t table_start_bits = bits;
  std::uint64_t table_start_pixel = 0;
  double best = 0;
  std::uint64_t window_start_bits = bits;
  double previous_window = 0;
  auto reset = [&] {
    for (std::uint32_t slot : used) slots[slot] = 0;
    used.clear();
    next = clear + 2;
    width = min_code_size + 1;
  };
  if (pixels.empty()) return bits + width;
  std::uint32_t pending = pixels[0];
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    const std::uint32_t p = pixels[i];
    const std::uint32_t key = (pending << 8 | p) << 12;
    std::uint32_t slot = (key * 0x9E3779B1u) >> (32 - kHashBits);
    while (slots[slot] != 0 && (slots[slot] & ~0xFFFu) != key) slot = (slot + 1) & (kHashSlots - 1);
    if (slots[slot] != 0) {
      pending = slots[slot] & 0xFFF;
    } else {
      bits += width;
      if (next > s.last_code) {
        bits += width;
        reset();
        table_start_bits = bits;
        table_start_pixel = i;
        best = 0;
      } else {
        slots[slot] = key | next;
        used.push_back(slot);
        if (next == 1u << width) ++width;
        ++next;
      }
      pending = p;
    }
    if (s.kind != 0 && i % s.gap == 0) {
      bool early = false;
      if (s.kind == 1 && next >= clear + 2 + 1024) {
        const double ratio = double(i - table_start_pixel) / double(bits - table_start_bits);
        if (ratio > best) best = ratio;
        early = ratio < best * (1 - s.per_mille / 1000.0);
      } else if (s.kind == 2) {
        const double window = double(s.gap) / double(bits - window_start_bits);
        early = next >= clear + 2 + 1024 && previous_window > 0 &&
                window < previous_window * (1 - s.per_mille / 1000.0);
        previous_window = window;
        window_start_bits = bits;
      }
      if (early && i + 1 < pixels.size()) {
        // The pending string ends here; the clear follows it, at the width a decoder then reads.
        bits += width;
        if (next < kTableCodes && next == 1u << width) ++width;
        bits += width;
        reset();
        table_start_bits = bits;
        table_start_pixel = i;
        best = 0;
        previous_window = 0;
        pending = pixels[++i];
        window_start_bits = bits;
      }
    }
  }
  bits += width;  // the last string
  if (next < kTableCodes && next == 1u << width) ++width;
  return bits + width;  // the end code
}

std::uint64_t data_bytes(std::uint64_t bits) {
  const std::uint64_t bytes = (bits + 7) / 8;
  return bytes + (bytes + 254) / 255 + 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Strategy> strategies = {{"full", 4095, 0, 1, 0}, {"full-1", 4094, 0, 1, 0}};
  for (std::uint32_t gap : {10000u, 100000u}) {
    for (std::uint32_t t : {0u, 10u, 50u}) {
      strategies.push_back(
          {"cum/" + std::to_string(gap) + "/" + std::to_string(t), 4095, 1, gap, t});
      strategies.push_back(
          {"win/" + std::to_string(gap) + "/" + std::to_string(t), 4095, 2, gap, t});
    }
  }
  std::printf("input\tpixels");
  for (const Strategy& s : strategies) std::printf("\t%s", s.name.c_str());
  std::printf("\n");
  for (int a = 1; a < argc; ++a) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(argv[a], &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK || gif->ImageCount != 1) {
      std::fprintf(stderr, "%s: cannot read one image\n", argv[a]);
      if (gif != nullptr) DGifCloseFile(gif, &error);
      continue;
    }
    const SavedImage& image = gif->SavedImages[0];
    const std::size_t n = std::size_t(image.ImageDesc.Width) * std::size_t(image.ImageDesc.Height);
    const std::vector<std::uint8_t> pixels(image.RasterBits, image.RasterBits + n);
    const int colours = gif->SColorMap != nullptr ? gif->SColorMap->ColorCount : 2;
    std::uint32_t min_code_size = 2;
    while ((1 << min_code_size) < colours) ++min_code_size;
    std::printf("%s\t%zu", argv[a], n);
    for (const Strategy& s : strategies) {
      std::printf("\t%llu", static_cast<unsigned long long>(
                                data_bytes(encoded_bits(pixels, min_code_size, s))));
    }
    std::printf("\n");
    std::fflush(stdout);
    DGifCloseFile(gif, &error);
  }
  return 0;
}
