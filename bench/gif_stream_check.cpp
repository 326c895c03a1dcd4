// talvinor_bench_stream_check: whether each GIF's LZW streams are standard ones, which every
// decoder reads the same way.
//
//   talvinor_bench_stream_check FILE.gif...
//
// One line per file: "standard" or what is not, then the file's name. A stream is standard when
// every code (after a clear code, or none, at the start) is at most the next entry a decoder
// would define, the codes grow in width where a decoder widens (up to 12 bits), a clear code
// follows as soon as the table is full (entry 4,095 defined: a stream that goes on with codes is
// a deferred clear, which some decoders mishandle), and the end code comes whole within the
// image's data (some encoders leave off its last bits, or the whole code). Exit status 0 when
// every file is standard, 1 when one is not, 2 when one cannot be read as a GIF.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kTableCodes = 4096;

// The codes of one image's data, walked as a decoder reads them; "" when standard.
std::string check_codes(const Bytes& data, std::uint32_t min_code_size) {
  if (min_code_size < 2 || min_code_size > 8)
    return "minimum code size " + std::to_string(min_code_size);
  const std::uint32_t clear = 1u << min_code_size;
  const std::uint32_t end = clear + 1;
  std::uint32_t width = min_code_size + 1;
  std::uint32_t next = clear + 2;
  bool after_clear = true;
  std::uint64_t bit = 0;
  for (;;) {
    if (bit + width > data.size() * 8) return "no end code";
    std::uint32_t code = 0;
    for (std::uint32_t i = 0; i < width; ++i, ++bit) {
      code |= ((data[bit / 8] >> (bit % 8)) & 1u) << i;
    }
    if (code == clear) {
      width = min_code_size + 1;
      next = clear + 2;
      after_clear = true;
      continue;
    }
    if (code == end) return "";
    if (next == kTableCodes) return "deferred clear";
    if (after_clear) {
      if (code >= clear) return "string code after a clear";
      after_clear = false;
      continue;  // the first code after a clear defines nothing
    }
    if (code > next) return "code past the next entry";
    ++next;
    if (next == 1u << width && width < 12) ++width;
  }
}

// Every image of the file checked; "" when all are standard, "unreadable" when the blocks cannot
// be walked to the trailer.
std::string check_file(const Bytes& file) {
  if (file.size() < 13) return "unreadable";
  std::size_t at = 13;
  if (file[10] & 0x80) at += 3u << ((file[10] & 7) + 1);
  auto sub_blocks = [&](Bytes* into) -> bool {
    for (;;) {
      if (at >= file.size()) return false;
      const std::size_t n = file[at++];
      if (n == 0) return true;
      if (at + n > file.size()) return false;
      if (into != nullptr) into->insert(into->end(), file.begin() + at, file.begin() + at + n);
      at += n;
    }
  };
  int images = 0;
  while (at < file.size()) {
    const std::uint8_t introducer = file[at++];
    if (introducer == 0x3B) return images > 0 ? "" : "no image";
    if (introducer == 0x21) {
      ++at;  // the label
      if (!sub_blocks(nullptr)) return "unreadable";
    } else if (introducer == 0x2C) {
      if (at + 10 > file.size()) return "unreadable";
      const std::uint8_t packed = file[at + 8];
      at += 9;
      if (packed & 0x80) at += 3u << ((packed & 7) + 1);
      if (at >= file.size()) return "unreadable";
      const std::uint32_t min_code_size = file[at++];
      Bytes data;
      if (!sub_blocks(&data)) return "unreadable";
      const std::string fault = check_codes(data, min_code_size);
      if (!fault.empty()) return fault;
      ++images;
    } else {
      return "unreadable";
    }
  }
  return "unreadable";
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string fault = check_file(file);
    std::printf("%s\t%s\n", fault.empty() ? "standard" : fault.c_str(), argv[i]);
    if (fault == "unreadable") {
      status = 2;
    } else if (!fault.empty() && status == 0) {
      status = 1;
    }
  }
  return status;
}
