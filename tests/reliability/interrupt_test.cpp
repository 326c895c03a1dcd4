// A run whose console reader has gone. The signals that end a run at several points are in the
// table of endings (endings_test.cpp).
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "reliability_support.h"

namespace talvinor::reliability {
namespace {

TEST(Interrupt, ReaderOfStandardOutputGone) {
  // As in "talvinor big.gif out.gif | head -1": the progress lines fill the output buffer during
  // the zero-fill, and writing them to a pipe without a reader raises SIGPIPE. Whatever the run
  // does then, it must not leave its canvas file behind.
  Picture p{3000, 3000, 2, false, {noise_frame(5, 5, 4, 4, 2, 15)}};
  ScratchDir dir(ScratchDir::kStay);
  const Bytes input = encode_gif(p);
  write_file(dir.file("in.gif"), input);
  RunOptions options;
  options.closed_stdout = true;
  const RunResult r = run_program(dir.path(), {"in.gif", "out.gif"}, options);
  EXPECT_TRUE(r.term_signal == 0 || r.term_signal == SIGPIPE) << strsignal(r.term_signal);
  if (r.term_signal == 0) {
    // Carried on without its console: the conversion itself must then be whole.
    EXPECT_EQ(r.status, 0);
    Bytes pixels;
    EXPECT_EQ(check_output(read_file(dir.file("out.gif")), input, pixels), "");
  } else {
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.gif"});
  }
}

}  // namespace
}  // namespace talvinor::reliability
