// Helpers for the reliability tests: GIF inputs made with giflib's encoder, the canvas they must
// give, and the checks every completed output must pass. Scratch directories, files and runs of the
// program come from the shared test kit in tests/support.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/gif_bytes.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace talvinor::reliability {

using test::Bytes;
using test::finish_program;
using test::le16;
using test::read_file;
using test::run_program;
using test::RunOptions;
using test::RunResult;
using test::ScratchDir;
using test::start_program;
using test::write_file;

// Polls until the child's standard output, collected in out_file, holds text (such as a progress
// line of the zero-fill, which shows that the canvas file is in use), or until the child ends.
// True when seen.
bool wait_for_text(const std::string& out_file, const std::string& text, pid_t child);

// One image of an input, its pixels in ordinary row order.
struct Frame {
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool interlaced = false;
  int local_colors = 0;  // entries of a local color table, 0 for none
  Bytes pixels;
};

struct Picture {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  int global_colors = 0;    // 2..256, or 0 for no global table
  bool extensions = false;  // a comment, a graphic control and a NETSCAPE loop block
  std::vector<Frame> frames;
};

// The picture as a GIF89a stream written by giflib's encoder.
Bytes encode_gif(const Picture& picture);

// The canvas the program paints from the picture: zeros, then each frame in order, clipped to
// its own rectangle and to the screen.
Bytes expected_canvas(const Picture& picture);

// A frame of pseudo-random pixels from 1 to colors - 1 (never 0, so painted pixels show).
Frame noise_frame(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height,
                  int colors, std::uint32_t seed);

// Checks a completed run's output against its input (which may be cut short after its screen
// descriptor): the plain layout and LZW data of tests/support/output_check.h, then giflib's
// decoding as the independent second opinion. On success returns "" and sets pixels (as giflib
// decodes them); otherwise says what is wrong.
std::string check_output(const Bytes& output, const Bytes& input, Bytes& pixels);

// What the program prints after its last progress line when a run completes.
std::string done_tail();

// A test run on both kinds of file system. With the parameter true the program meets folders that
// refuse a file without a name (no_unnamed_files.cpp preloaded into it), as a file system without
// O_TMPFILE does, and falls back on unique names; with false it meets the scratch folders as they
// are.
class OnBothFileSystems : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override;
  // The options, with the library that refuses unnamed files preloaded when the parameter says so.
  RunOptions on_file_system(RunOptions options) const;
};
std::string file_system_name(const testing::TestParamInfo<bool>& param);

// The corpus folder, or "" when it is absent.
std::string corpus_dir();
// The GIF files under tests/fixtures/ that exist now (the folder may be empty or absent).
std::vector<std::string> fixture_files();

}  // namespace talvinor::reliability
