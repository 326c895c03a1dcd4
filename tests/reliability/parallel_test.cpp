// Runs started together in one folder. Their canvas files have no names, so they cannot collide,
// and each output takes its name in one step only when complete, so two runs on one output end
// with one of the two complete GIFs under it, never a mixture or a truncated file. Both hold also
// where the program falls back on unique names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "reliability_support.h"

namespace talvinor::reliability {
namespace {

// A different picture for each seed: noise on part of a screen that grows with the seed.
Bytes picture(std::uint32_t seed) {
  const auto side = static_cast<std::uint16_t>(240 + 40 * seed);
  Picture p{side,
            side,
            256,
            seed % 2 == 0,
            {noise_frame(static_cast<std::uint16_t>(seed), 0, 200, 200, 256, seed + 20)}};
  return encode_gif(p);
}

struct Reference {
  RunResult result;
  Bytes output;
};

// Each input converted alone, one after another, in a folder of its own.
std::vector<Reference> sequential(const std::vector<Bytes>& inputs) {
  std::vector<Reference> references;
  for (const Bytes& input : inputs) {
    ScratchDir alone(ScratchDir::kStay);
    write_file(alone.file("in.gif"), input);
    Reference reference{run_program(alone.path(), {"in.gif", "out.gif"}), {}};
    reference.output = read_file(alone.file("out.gif"));
    references.push_back(reference);
  }
  return references;
}

class Parallel : public OnBothFileSystems {};

TEST_P(Parallel, TwoRunsOnOneOutput) {
  const std::vector<Bytes> inputs{picture(1), picture(2)};
  const std::vector<Reference> references = sequential(inputs);
  ASSERT_EQ(references[0].result.status, 0);
  ASSERT_EQ(references[1].result.status, 0);
  ASSERT_NE(references[0].output, references[1].output);

  int won_by_first = 0;
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir dir(ScratchDir::kStay);
    write_file(dir.file("a.gif"), inputs[0]);
    write_file(dir.file("b.gif"), inputs[1]);
    const std::string console_a = dir.path() + ".a";
    const std::string console_b = dir.path() + ".b";
    const pid_t a = start_program(dir.path(), {"a.gif", "out.gif"}, console_a, on_file_system({}));
    const pid_t b = start_program(dir.path(), {"b.gif", "out.gif"}, console_b, on_file_system({}));
    const RunResult ra = finish_program(a, console_a);
    const RunResult rb = finish_program(b, console_b);
    static_cast<void>(unlink(console_a.c_str()));
    static_cast<void>(unlink(console_b.c_str()));

    EXPECT_EQ(ra.status, 0) << ra.err;
    EXPECT_EQ(rb.status, 0) << rb.err;
    EXPECT_EQ(ra.out, references[0].result.out);
    EXPECT_EQ(rb.out, references[1].result.out);
    const Bytes out = read_file(dir.file("out.gif"));
    EXPECT_TRUE(out == references[0].output || out == references[1].output)
        << "neither complete GIF: " << out.size() << " bytes";
    if (out == references[0].output) ++won_by_first;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.gif", "b.gif", "out.gif"}));
  }
  std::printf("the first run's output was left in %d of %d rounds\n", won_by_first, kRounds);
}

TEST_P(Parallel, EightRunsInOneFolder) {
  constexpr int kRuns = 8;
  std::vector<Bytes> inputs;
  for (int i = 0; i < kRuns; ++i) inputs.push_back(picture(static_cast<std::uint32_t>(i)));
  const std::vector<Reference> references = sequential(inputs);

  ScratchDir dir(ScratchDir::kStay);
  std::vector<std::string> names;
  for (int i = 0; i < kRuns; ++i) {
    write_file(dir.file("in" + std::to_string(i) + ".gif"), inputs[static_cast<std::size_t>(i)]);
    names.push_back("in" + std::to_string(i) + ".gif");
    names.push_back("out" + std::to_string(i) + ".gif");
  }
  std::vector<pid_t> children;
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    children.push_back(start_program(dir.path(), {"in" + n + ".gif", "out" + n + ".gif"},
                                     dir.path() + ".console" + n, on_file_system({})));
  }
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const std::string console = dir.path() + ".console" + std::to_string(i);
    const RunResult r = finish_program(children[static_cast<std::size_t>(i)], console);
    static_cast<void>(unlink(console.c_str()));
    const Reference& reference = references[static_cast<std::size_t>(i)];
    ASSERT_EQ(reference.result.status, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, reference.result.out);
    EXPECT_EQ(read_file(dir.file("out" + std::to_string(i) + ".gif")), reference.output);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(dir.entries(), names);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Parallel, testing::Bool(), file_system_name);

}  // namespace
}  // namespace talvinor::reliability
