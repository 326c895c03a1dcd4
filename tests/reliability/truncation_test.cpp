// Every prefix of an input is either converted (status 0 and a valid plain GIF87a, with a warning
// when the trailer was cut off) or refused as not being a GIF (status 1 and its message); nothing
// else, and the canvas file never stays behind. The inputs come from giflib's encoder, from
// tests/fixtures/ and from the small files of the public corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "reliability_support.h"

namespace talvinor::reliability {
namespace {

// A sanitizer build spends tens of milliseconds starting each run, so there the found files are
// cut at every few bytes; the built inputs are always cut at every byte.
constexpr std::size_t kFoundFileStride = TALVINOR_PROGRAM_SANITIZED ? 5 : 1;

const std::string kNotAGif = " Oops - I cannot open in.gif as a GIF file\n";
const std::string kCutShort = " Warning - in.gif ends before its trailer\n";

struct Subject {
  std::string name;
  Bytes input;
  const Bytes* canvas = nullptr;  // the full input's canvas when known: images never overlap, so
                                  // a cut input shows each pixel either as painted or as 0
  bool trailer_last = false;      // the input ends with its trailer and holds no other ';' block
};

// What is wrong with the run on the first cut bytes of the subject, or "".
std::string check_cut(const Subject& s, std::size_t cut, const ScratchDir& dir) {
  const Bytes prefix(s.input.begin(), s.input.begin() + static_cast<std::ptrdiff_t>(cut));
  write_file(dir.file("in.gif"), prefix);
  const RunResult r = run_program(dir.path(), {"in.gif", "out.gif"});
  const std::size_t left = dir.entries().size();
  const bool output_named = dir.has("out.gif");
  const Bytes out = output_named ? read_file(dir.file("out.gif")) : Bytes{};
  static_cast<void>(std::filesystem::remove(dir.file("out.gif")));
  if (left != (output_named ? 2u : 1u)) return "a file was left behind";
  if (cut < 13) {
    if (r.status != 1 || r.out != kNotAGif)
      return "not refused as a GIF: status " + std::to_string(r.status);
    if (output_named) return "refused, but a file has the output's name";
    return "";
  }
  if (r.status != 0) {
    return "status " + std::to_string(r.status) + ", signal " + std::to_string(r.term_signal);
  }
  const std::string tail = done_tail();
  if (r.out.size() < tail.size() ||
      r.out.compare(r.out.size() - tail.size(), tail.size(), tail) != 0) {
    return "standard output does not end with the done line";
  }
  if (r.out.find('\a') != std::string::npos) return "a canvas failure was reported";
  const bool warned = r.out.find(kCutShort) != std::string::npos;
  if (s.trailer_last && warned != (cut < s.input.size())) return "the trailer warning is wrong";

  Bytes pixels;
  const std::uint16_t width = le16(s.input, 6);
  const std::uint16_t height = le16(s.input, 8);
  const std::string problem = check_output(out, prefix, pixels);
  if (!problem.empty()) return "output: " + problem;
  if (s.canvas != nullptr && width > 0 && height > 0) {
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const std::uint8_t want = (*s.canvas)[i];
      if (pixels[i] != want && (pixels[i] != 0 || cut == s.input.size())) {
        return "pixel " + std::to_string(i) + " is " + std::to_string(pixels[i]) + ", painted " +
               std::to_string(want);
      }
    }
  }
  return "";
}

// Cuts at every stride-th byte and at each of the last tail bytes, the whole input included.
std::vector<std::size_t> cuts_of(std::size_t size, std::size_t stride, std::size_t tail) {
  std::vector<std::size_t> cuts;
  const std::size_t tail_start = size > tail ? size - tail : 0;
  for (std::size_t cut = 0; cut < tail_start; cut += stride) cuts.push_back(cut);
  for (std::size_t cut = tail_start; cut <= size; ++cut) cuts.push_back(cut);
  return cuts;
}

// The runs on the given cuts, spread over a few workers with a directory each.
void check_cuts(const Subject& s, std::vector<std::size_t> cuts) {
  SCOPED_TRACE(s.name);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::vector<std::string> failures;
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      ScratchDir dir(ScratchDir::kStay);
      for (std::size_t i; (i = next++) < cuts.size();) {
        const std::size_t cut = cuts[i];
        const std::string problem = check_cut(s, cut, dir);
        if (problem.empty()) continue;
        const std::lock_guard<std::mutex> guard(lock);
        failures.push_back("cut at " + std::to_string(cut) + " of " +
                           std::to_string(s.input.size()) + ": " + problem);
      }
    });
  }
  for (std::thread& t : pool) t.join();
  std::sort(failures.begin(), failures.end());
  for (std::size_t i = 0; i < failures.size() && i < 10; ++i) ADD_FAILURE() << failures[i];
  EXPECT_EQ(failures.size(), 0u);
}

Subject built(const std::string& name, const Picture& picture, Bytes& canvas) {
  canvas = expected_canvas(picture);
  return Subject{name, encode_gif(picture), &canvas, true};
}

TEST(Truncation, BuiltInputsAtEveryByte) {
  // Extensions of three kinds, a plain image, an interlaced one with a local table and a third
  // plain one, side by side.
  Picture mixed{24, 20, 16, true, {}};
  mixed.frames.push_back(noise_frame(0, 0, 10, 8, 16, 1));
  mixed.frames.push_back(noise_frame(11, 2, 12, 9, 16, 2));
  mixed.frames.back().interlaced = true;
  mixed.frames.back().local_colors = 16;
  mixed.frames.push_back(noise_frame(2, 11, 6, 7, 16, 3));

  // 256 colours of noise: the codes grow to 12 bits, and the data spans many sub-blocks.
  Picture wide{48, 48, 256, false, {noise_frame(0, 0, 48, 48, 256, 4)}};

  // An image reaching past the screen's right and bottom edges, and one wholly outside it.
  Picture outside{16, 16, 4, false, {}};
  outside.frames.push_back(noise_frame(12, 10, 8, 8, 4, 5));
  outside.frames.push_back(noise_frame(100, 100, 3, 3, 4, 6));
  outside.frames.back().interlaced = true;

  Bytes c1, c2, c3;
  for (const Subject& s : {built("mixed", mixed, c1), built("wide codes", wide, c2),
                           built("outside the screen", outside, c3)}) {
    check_cuts(s, cuts_of(s.input.size(), 1, 0));
  }
}

bool small_screen(const Bytes& input, std::uint64_t max_pixels) {
  return input.size() < 10 || std::uint64_t{le16(input, 6)} * le16(input, 8) <= max_pixels;
}

TEST(Truncation, Fixtures) {
  // Files up to 2 KB are cut at every byte; larger ones at every 37th byte (which lands in every
  // kind of block) and at each of their last 64 bytes, where the last image and the trailer end.
  // Their first 13 bytes are always cut at each byte.
  const std::vector<std::string> files = fixture_files();
  if (files.empty()) GTEST_SKIP() << "tests/fixtures/ holds no GIF files yet";
  for (const std::string& file : files) {
    Bytes input = read_file(file);
    if (input.size() > 65536 || !small_screen(input, 1u << 20)) continue;
    const bool large = input.size() > 2048;
    std::vector<std::size_t> cuts =
        cuts_of(input.size(), large ? 37 : kFoundFileStride, large ? 64 : 16);
    for (std::size_t cut = 1; cut < 13; ++cut) cuts.push_back(cut);
    check_cuts(Subject{file, std::move(input)}, cuts);
  }
}

TEST(Truncation, SmallCorpusFiles) {
  const std::string corpus = corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the corpus folder is absent";
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    if (entry.is_regular_file() && entry.path().extension() == ".gif" && entry.file_size() <= 600) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  int checked = 0;
  for (const std::string& file : files) {
    Bytes input = read_file(file);
    if (!small_screen(input, 1u << 16)) continue;  // a 13-byte prefix would make a huge canvas
    std::vector<std::size_t> cuts = cuts_of(input.size(), kFoundFileStride, 16);
    for (std::size_t cut = 1; cut < 13; ++cut) cuts.push_back(cut);
    check_cuts(Subject{file, std::move(input)}, cuts);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace talvinor::reliability
