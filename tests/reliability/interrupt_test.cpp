// A run ended by a signal leaves nothing behind (the canvas file and the output have no names
// until the run completes) and still ends as that signal ends a process, so a shell or a make sees
// the interruption.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "reliability_support.h"

namespace talvinor::reliability {
namespace {

TEST(Interrupt, SignalLeavesNothingBehind) {
  // 12000 x 12000 with one small image: the zero-fill of 144 MB and the encoding leave ample time
  // to signal the run while its canvas file is in use.
  Picture p{12000, 12000, 2, false, {noise_frame(5, 5, 4, 4, 2, 10)}};
  const Bytes input = encode_gif(p);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    ScratchDir dir(ScratchDir::kStay);
    write_file(dir.file("in.gif"), input);
    const std::string out_file = dir.path() + ".stdout";
    const pid_t child = start_program(dir.path(), {"in.gif", "out.gif"}, out_file);
    const bool in_use = wait_for_text(out_file, " ... writing line 10 ", child);
    if (in_use) kill(child, signal_number);
    const RunResult r = finish_program(child, out_file);
    static_cast<void>(unlink(out_file.c_str()));
    ASSERT_TRUE(in_use) << "the run ended before its canvas file had data";
    EXPECT_EQ(r.term_signal, signal_number) << "exit status " << r.status;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.gif"});
  }
}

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
