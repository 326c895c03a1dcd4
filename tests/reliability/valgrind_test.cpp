// The program under valgrind's memcheck: no invalid access, no use of undefined bytes and no leak,
// on completed runs, on damaged inputs and on the runs that stop early with status 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "reliability_support.h"

namespace talvinor::reliability {
namespace {

// Handed to valgrind as the exit status of a run with memcheck errors. It must differ from the
// statuses the cases expect, 0 and 1, or such a run could pass unnoticed.
constexpr int kValgrindError = 99;

// Walks PATH in order and returns the first executable match; an unset PATH falls back to
// /usr/bin:/bin. An empty result makes the test skip itself.
std::string find_valgrind() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/valgrind";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

struct Case {
  std::string name;
  Bytes input;                    // written as in.gif unless empty
  std::vector<std::string> args;  // the program's arguments
  // Expected exit status; 0 also means that one more file, the output, is expected in the folder
  // afterwards.
  int status;
  void (*prepare)(const ScratchDir&) = nullptr;
};

TEST(Valgrind, MemcheckIsClean) {
  if (TALVINOR_PROGRAM_SANITIZED) GTEST_SKIP() << "the program is built with a sanitizer";
  // Valgrind's suppressions know the shared C library, not its start-up linked into a program
  // (test builds keep the shared one unless told otherwise).
  if (TALVINOR_PROGRAM_STATIC) GTEST_SKIP() << "the program is linked statically";
  const std::string valgrind = find_valgrind();
  if (valgrind.empty()) GTEST_SKIP() << "valgrind is not installed (apt-get install valgrind)";

  Picture mixed{40, 30, 16, true, {}};
  mixed.frames.push_back(noise_frame(0, 0, 20, 12, 16, 11));
  mixed.frames.push_back(noise_frame(10, 6, 25, 20, 16, 12));
  mixed.frames.back().interlaced = true;
  mixed.frames.back().local_colors = 16;
  mixed.frames.push_back(noise_frame(30, 25, 20, 20, 16, 13));  // past the right and bottom edges
  const Bytes whole = encode_gif(mixed);
  const Bytes half(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  Picture noisy{64, 64, 256, false, {noise_frame(0, 0, 64, 64, 256, 14)}};
  Bytes damaged = encode_gif(noisy);
  for (std::size_t i = 900; i < damaged.size() - 40; i += 97) damaged[i] ^= 0x5A;

  std::vector<Case> cases = {
      {"several images", whole, {"in.gif", "out.gif"}, 0},
      {"cut in half", half, {"in.gif", "out.gif"}, 0},
      {"damaged image data", damaged, {"in.gif", "out.gif"}, 0},
      {"no arguments", {}, {}, 1},
      {"missing input", {}, {"absent", "out.gif"}, 1},
      {"not a GIF", {'G', 'I', 'F', '8', '9'}, {"in.gif", "out.gif"}, 1},
      {"output on the full device", whole, {"in.gif", "/dev/./full"}, 1},
      {"output names the input", whole, {"in.gif", "./in.gif"}, 1},
      {"output folder missing", whole, {"in.gif", "missing/out.gif"}, 1},
  };
  // The input that once showed the encoder reading an indeterminate byte.
  cases.push_back({"crashers/blank_4x1_screen.gif",
                   read_file(std::string(TALVINOR_CRASHERS_DIR) + "/blank_4x1_screen.gif"),
                   {"in.gif", "out.gif"},
                   0});
  const std::string corpus = corpus_dir();
  for (const char* file :
       {"pygif-test-suite/4095-codes.gif", "gifsicle/009-zerowidth/zerowidth-ok.gif",
        "wuffs/hippopotamus.interlaced.truncated.gif",
        "image-gif/tests/crashtest/issue-117-out-of-range.gif"}) {
    if (!corpus.empty())
      cases.push_back({file, read_file(corpus + "/" + file), {"in.gif", "out.gif"}, 0});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir(ScratchDir::kStay);
    if (!c.input.empty()) write_file(dir.file("in.gif"), c.input);
    if (c.prepare != nullptr) c.prepare(dir);
    const std::string log = dir.path() + ".valgrind";
    RunOptions options;
    options.wrapper = {valgrind,
                       "--quiet",
                       "--error-exitcode=" + std::to_string(kValgrindError),
                       "--leak-check=full",
                       "--show-leak-kinds=definite,indirect,possible",
                       "--errors-for-leak-kinds=definite,indirect,possible",
                       "--log-file=" + log};
    const RunResult r = run_program(dir.path(), c.args, options);
    std::ifstream report(log);
    const std::string text{std::istreambuf_iterator<char>(report),
                           std::istreambuf_iterator<char>()};
    static_cast<void>(unlink(log.c_str()));
    EXPECT_EQ(r.status, c.status) << text;
    const std::vector<std::string> left = dir.entries();
    EXPECT_EQ(left.size(), (c.input.empty() ? 0u : 1u) + (c.status == 0 ? 1u : 0u));
  }
}

}  // namespace
}  // namespace talvinor::reliability
