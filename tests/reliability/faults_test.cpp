// Runs that meet a failing system or a crowded folder: an output device that cannot be written,
// files planted under the old fixed canvas name, runs sharing a folder, and an output that names
// the input. A failed run leaves the output's name as it was and nothing else behind; the table of
// every ending, file-size limits and full disks among them, is endings_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "reliability_support.h"
#include "support/gif_builder.h"

namespace talvinor::reliability {
namespace {

std::string write_failure(const std::string& output) {
  return std::string(39, ' ') + "\r Oops - I cannot write " + output + "\n";
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

Bytes small_gif() {
  Picture p{8, 6, 4, true, {noise_frame(1, 1, 5, 4, 4, 7)}};
  return encode_gif(p);
}

// A screen of 256-colour noise: its output is larger than its canvas file.
Bytes noise_gif(std::uint16_t side) {
  Picture p{side, side, 256, false, {noise_frame(0, 0, side, side, 256, 8)}};
  return encode_gif(p);
}

// A large screen with one small image: the zero-fill dominates the run.
Bytes big_screen_gif(std::uint16_t width, std::uint16_t height) {
  Picture p{width, height, 2, false, {noise_frame(3, 3, 4, 4, 2, 9)}};
  p.frames[0].pixels.assign(16, 1);
  return encode_gif(p);
}

// A screen of one image with disposal 3 and whatever covers it, the saves behind the canvas failed
// through a preloaded library, which neither a sanitized nor a static program takes.
class FullDiskWhilePaintingAgain : public testing::Test {
 protected:
  void SetUp() override {
    if (TALVINOR_PROGRAM_SANITIZED) GTEST_SKIP() << "a sanitized program cannot take a preload";
    if (TALVINOR_PROGRAM_STATIC) GTEST_SKIP() << "a static program cannot take a preload";
  }
  static constexpr std::uint16_t kWidth = 40, kHeight = 30;
  const Bytes restore_previous = {0x21, 0xF9, 0x04, 0x0C, 0, 0, 0, 0};  // disposal 3
};

// Render mode paints the canvas again from the first image when an image counted on to cover
// hidden ones stops short, and saves the area of an image with disposal 3 once more. A disk that
// fills up in between ends the run as any failed save does: the message once, status 1, no
// output (a canvas left half painted again once gave a wrong picture with status 0).
TEST_F(FullDiskWhilePaintingAgain, DuringTheWalk) {
  const Bytes input = test::GifBuilder()
                          .screen(kWidth, kHeight, 0x81)
                          .raw(restore_previous)
                          .plain_image(0, 0, kWidth, kHeight, 2, Bytes(kWidth * kHeight, 1))
                          .image(0, 0, kWidth, kHeight)  // the cover, its end code half way
                          .data(2, test::plain_lzw(2, Bytes(kWidth * kHeight / 2, 2)))
                          .trailer()
                          .bytes();
  const std::string fill_failure = "\a***  Cannot write the temporary file (disk full?) ***\n";
  // The first save behind the canvas is the walk's; the second, painting again.
  for (const char* failing : {"1", "2"}) {
    SCOPED_TRACE(std::string("save ") + failing + " fails");
    ScratchDir dir(ScratchDir::kStay);
    write_file(dir.file("in.gif"), input);
    RunOptions options;
    options.wrapper = {"/usr/bin/env", std::string("LD_PRELOAD=") + TALVINOR_FAILING_WRITES,
                       "TALVINOR_FAIL_WRITE_FROM=" + std::to_string(kWidth * kHeight),
                       std::string("TALVINOR_FAIL_WRITE_NUMBER=") + failing};
    const RunResult r = run_program(dir.path(), {"-r", "in.gif", "out.gif"}, options);
    EXPECT_EQ(r.status, 1);
    std::size_t messages = 0;
    for (std::size_t at = r.out.find(fill_failure); at != std::string::npos;
         at = r.out.find(fill_failure, at + 1)) {
      ++messages;
    }
    EXPECT_EQ(messages, 1u) << r.out;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.gif"});
  }
}

// An input changed between the first pass and the walk: the first pass saw a cover that the walk
// never meets, so the walk paints again at its end what it passed over. A disk that fills up then
// ends the run as above (a failed save there once went unreported: a wrong picture, status 0).
TEST_F(FullDiskWhilePaintingAgain, AtTheWalksEnd) {
  test::GifBuilder walked;
  walked.screen(kWidth, kHeight, 0x81)
      .raw(restore_previous)
      .plain_image(0, 0, kWidth, kHeight, 2, Bytes(kWidth * kHeight, 1));
  test::GifBuilder scanned = walked;
  walked.trailer();
  scanned.plain_image(0, 0, kWidth, kHeight, 2, Bytes(kWidth * kHeight, 2)).trailer();
  for (const char* failing : {"1", "2"}) {
    SCOPED_TRACE(std::string("save ") + failing + " fails");
    ScratchDir dir(ScratchDir::kStay);
    write_file(dir.file("in.gif"), walked.bytes());
    write_file(dir.file("seen.gif"), scanned.bytes());
    RunOptions options;
    options.wrapper = {
        "/usr/bin/env",
        std::string("LD_PRELOAD=") + TALVINOR_FAILING_WRITES + " " + TALVINOR_SCAN_SEES,
        "TALVINOR_SCAN_INPUT=" + dir.file("in.gif"),
        "TALVINOR_SCAN_SEES=" + dir.file("seen.gif"),
        "TALVINOR_FAIL_WRITE_FROM=" + std::to_string(kWidth * kHeight),
        std::string("TALVINOR_FAIL_WRITE_NUMBER=") + failing};
    const RunResult r = run_program(dir.path(), {"-r", "in.gif", "out.gif"}, options);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.gif", "seen.gif"}));
  }
}

TEST(Faults, OutputOnTheFullDevice) {
  // The dot keeps ".GIF" from being appended, which would create /dev/full.GIF instead. The small
  // output fails only when it is closed; the large one fills the stream buffer and fails while the
  // image is being encoded.
  struct Case {
    const char* what;
    Bytes input;
  };
  const Case cases[] = {{"small", small_gif()}, {"large", noise_gif(200)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir(ScratchDir::kStay);
    write_file(dir.file("in.gif"), c.input);
    const RunResult r = run_program(dir.path(), {"in.gif", "/dev/./full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, write_failure("/dev/./full"))) << r.out;
    EXPECT_EQ(r.out.find(" done. "), std::string::npos);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.gif"});
  }
}

TEST(Faults, FilesUnderTheOldCanvasNameAreLeftAlone) {
  // The canvas file has no name, so nothing planted under the name it once had is touched.
  struct Case {
    const char* what;
    void (*plant)(const ScratchDir&);
    bool (*still_there)(const ScratchDir&);
  };
  const Case cases[] = {
      {"a directory",
       [](const ScratchDir& d) { std::filesystem::create_directory(d.file("TALVINOR.TMP")); },
       [](const ScratchDir& d) {
         return std::filesystem::is_directory(d.file("TALVINOR.TMP")) &&
                std::filesystem::is_empty(d.file("TALVINOR.TMP"));
       }},
      {"a named pipe",
       [](const ScratchDir& d) { ASSERT_EQ(mkfifo(d.file("TALVINOR.TMP").c_str(), 0644), 0); },
       [](const ScratchDir& d) { return std::filesystem::is_fifo(d.file("TALVINOR.TMP")); }},
      {"a dangling symbolic link",
       [](const ScratchDir& d) {
         std::filesystem::create_symlink("nowhere.bin", d.file("TALVINOR.TMP"));
       },
       [](const ScratchDir& d) {
         return std::filesystem::is_symlink(d.file("TALVINOR.TMP")) && !d.has("nowhere.bin");
       }},
      {"a symbolic link to a bystander",
       [](const ScratchDir& d) {
         write_file(d.file("keep.txt"), {'k', 'e', 'e', 'p', '\n'});
         std::filesystem::create_symlink("keep.txt", d.file("TALVINOR.TMP"));
       },
       [](const ScratchDir& d) {
         return read_file(d.file("keep.txt")) == Bytes{'k', 'e', 'e', 'p', '\n'} &&
                std::filesystem::read_symlink(d.file("TALVINOR.TMP")) == "keep.txt";
       }},
      {"a hard link to the input",
       [](const ScratchDir& d) {
         std::filesystem::create_hard_link(d.file("in.gif"), d.file("TALVINOR.TMP"));
       },
       [](const ScratchDir& d) { return read_file(d.file("TALVINOR.TMP")) == small_gif(); }},
      {"the user's own file",
       [](const ScratchDir& d) {
         write_file(d.file("TALVINOR.TMP"), {1, 2, 3});
       },
       [](const ScratchDir& d) {
         return read_file(d.file("TALVINOR.TMP")) == Bytes{1, 2, 3};
       }},
  };
  ScratchDir alone(ScratchDir::kStay);
  write_file(alone.file("in.gif"), small_gif());
  const RunResult reference = run_program(alone.path(), {"in.gif", "out.gif"});
  ASSERT_EQ(reference.status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir(ScratchDir::kStay);
    write_file(dir.file("in.gif"), small_gif());
    c.plant(dir);
    std::vector<std::string> expected_entries = dir.entries();
    expected_entries.push_back("out.gif");
    std::sort(expected_entries.begin(), expected_entries.end());
    const RunResult r = run_program(dir.path(), {"in.gif", "out.gif"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.entries(), expected_entries);
    EXPECT_EQ(r.out, reference.out);
    EXPECT_EQ(read_file(dir.file("out.gif")), read_file(alone.file("out.gif")));
    EXPECT_TRUE(c.still_there(dir));
  }
}

TEST(Faults, RunsSharingAFolder) {
  const Bytes big = big_screen_gif(4000, 4000);
  ScratchDir alone(ScratchDir::kStay);
  write_file(alone.file("big.gif"), big);
  write_file(alone.file("small.gif"), small_gif());
  const RunResult reference = run_program(alone.path(), {"big.gif", "out.gif"});
  const RunResult small_reference = run_program(alone.path(), {"small.gif", "small-out.gif"});
  ASSERT_EQ(reference.status, 0);

  ScratchDir dir(ScratchDir::kStay);
  write_file(dir.file("big.gif"), big);
  write_file(dir.file("small.gif"), small_gif());
  const std::string first_out = dir.path() + ".first";
  const pid_t first = start_program(dir.path(), {"big.gif", "out.gif"}, first_out);
  // Stopped while its canvas file is in use, the first run holds it while the second one runs.
  const bool filling = wait_for_text(first_out, " ... writing line 10 ", first);
  if (filling) kill(first, SIGSTOP);
  const RunResult second = run_program(dir.path(), {"small.gif", "small-out.gif"});
  if (filling) kill(first, SIGCONT);
  const RunResult first_result = finish_program(first, first_out);
  static_cast<void>(unlink(first_out.c_str()));
  ASSERT_TRUE(filling) << "the first run never filled its canvas file";

  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, small_reference.out);
  EXPECT_EQ(read_file(dir.file("small-out.gif")), read_file(alone.file("small-out.gif")));
  EXPECT_EQ(first_result.status, 0);
  EXPECT_EQ(first_result.out, reference.out);
  EXPECT_EQ(read_file(dir.file("out.gif")), read_file(alone.file("out.gif")));
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"big.gif", "out.gif", "small-out.gif", "small.gif"}));
}

TEST(Faults, OutputNamesTheInput) {
  struct Case {
    const char* in;
    const char* out;
    const char* link;  // made beside the input: "hard" or "soft" link named out, or none
  };
  const Case cases[] = {{"a.gif", "./a.gif", nullptr},
                        {"a.gif", "b.gif", "hard"},
                        {"a.gif", "c.gif", "soft"},
                        {"A", "A.GIF", nullptr}};  // the input's name is completed to A.GIF
  const Bytes input = small_gif();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    ScratchDir dir(ScratchDir::kStay);
    const std::string stored = std::string(c.in) == "A" ? "A.GIF" : c.in;
    write_file(dir.file(stored), input);
    if (c.link != nullptr && std::string(c.link) == "hard") {
      std::filesystem::create_hard_link(dir.file(stored), dir.file(c.out));
    } else if (c.link != nullptr) {
      std::filesystem::create_symlink(stored, dir.file(c.out));
    }
    const RunResult r = run_program(dir.path(), {c.in, c.out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " Oops - " + std::string(c.out) + " is the input file\n");
    EXPECT_EQ(read_file(dir.file(stored)), input);
  }
}

}  // namespace
}  // namespace talvinor::reliability
