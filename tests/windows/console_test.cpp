// The Windows console build end to end, beyond what run_test checks on every system: the
// messages as a text-mode console writes them, two runs in one folder, other names of the input,
// failed runs that must leave an existing output as it was, and names that are not ASCII or are
// longer than the classic 260 characters, and Ctrl-C on the run's console (interrupt_test.py
// raises it from outside Wine as well).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/gif_builder.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace talvinor {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::convert;
using test::finish_program;
using test::GifBuilder;
using test::read_file;
using test::run_program;
using test::RunResult;
using test::ScratchDir;
using test::start_program;
using test::write_file;

// A 3x2 screen with one 2x2 image at offset 1,0, so column 0 keeps pixels that no image covers.
// The sizes and the offset come back in the messages that the first test compares whole.
const Bytes kSmall =
    GifBuilder().screen(3, 2, 0xF0).plain_image(1, 0, 2, 2, 2, {1, 0, 0, 1}).trailer().bytes();

// A large screen with one small image: its zero-fill keeps a run busy for a while.
Bytes big_screen(std::uint16_t side) {
  // The run's canvas grows with the square of side while the image stays 2x2: 3000 gives 9,000,000
  // pixels and 12000 gives 144,000,000.
  return GifBuilder()
      .screen(side, side, 0x80)
      .plain_image(5, 5, 2, 2, 2, {1, 1, 0, 1})
      .trailer()
      .bytes();
}

// A path built from char8_t text is read as UTF-8. From a plain std::string, Windows would read
// the bytes in the active code page and name another file.
fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Takes a path rather than a string, so the name reaches the system without passing through a code
// page. A file that cannot be opened reads as empty, which then fails the comparison with a real
// GIF.
Bytes read_path(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_path(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Does the work of entries_of for names outside the active code page, where string() could fail or
// change letters. The names come back as UTF-8 bytes in byte order.
std::vector<std::string> utf8_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Waits until out_file holds text; false after a minute without it.
bool wait_for_text(const std::string& out_file, const std::string& text) {
  // 6000 tries with 10 ms between them make the minute; the time spent reading comes on top.
  for (int tries = 0; tries < 6000; ++tries) {
    // The whole file is read anew each time, so text that the run wrote in two pieces is still
    // found once both are there.
    const Bytes printed = read_file(out_file);
    if (std::string(printed.begin(), printed.end()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Console, EveryLineFeedArrivesAsCrLfAndEveryCrStaysAlone) {
  ScratchDir dir;
  write_file(dir.file("old.gif"), kSmall);
  const RunResult result = convert(dir.path(), "old.gif", "new.gif");
  EXPECT_EQ(result.status, 0);
  // Each progress line ends in a lone CR and is then blanked out: 38 spaces cover the 25
  // characters of the writing line, and 39 cover the 28 of the working line.
  const std::string wipe38 = std::string(38, ' ') + "\r";
  const std::string wipe39 = std::string(39, ' ') + "\r";
  // raw_out keeps the bytes as the run wrote them, CRs included. Tests that compare out expect a
  // bare line feed at the end of a message instead.
  EXPECT_EQ(result.raw_out,
            " creating a temporary disk file 3x2 bytes long\r\n"
            " ... writing line 0 of 2 \r" +
                wipe38 +
                " processing input image at offset 1,0\r\n"
                " generating output image of size 3x2\r\n"
                "  ... working on line 0 of 2\r" +
                wipe39 + " done. \r\n");
  // No third name may appear: the temporary disk file must be gone once the run has ended.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"new.gif", "old.gif"}));
}

TEST(Console, UsageAndFailuresInTextModeToo) {
  ScratchDir dir;
  const RunResult usage = run_program(dir.path(), {});
  EXPECT_EQ(usage.status, 1);
  EXPECT_NE(usage.raw_out.find("\r\n TALVINOR needs two filename arguments - the names\r\n"),
            std::string::npos);
  // Neither name has an extension, and the message shows the input with .GIF added.
  const RunResult missing = convert(dir.path(), "nothere", "new");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.raw_out, " Oops - I cannot open nothere.GIF as a GIF file\r\n");
}

// A GIF whose screen descriptor and table hold LF, CR and Ctrl-Z, which a stream in text mode
// would change or stop at.
Bytes text_mode_traps() {
  // 260 pixels fill the 10x26 image below. Their values run 0 1 0 1 0 1 0 and start again, so a
  // row begins 3 steps further into the pattern than the one above it.
  Bytes pixels(260);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 7 % 2);
  // The trap bytes are also valid sizes: 0x0A is the width 10 and 0x1A the height 26, low byte
  // first. They must agree with the image size given to plain_image. The next six bytes are two
  // colours of three bytes each.
  return GifBuilder()
      .raw({'G', 'I', 'F', '8', '7', 'a', 0x0A, 0, 0x1A, 0, 0x80, 0, 0})
      .raw({0x0A, 0x0D, 0x1A, 0x1A, 0x0D, 0x0A})
      .plain_image(0, 0, 10, 26, 2, pixels)
      .trailer()
      .bytes();
}

TEST(Streams, GifThroughStandardInputAndOutputInBinaryMode) {
  const Bytes input = text_mode_traps();
  // A run on named files supplies both the expected GIF and the expected messages for the stream
  // runs.
  ScratchDir reference(ScratchDir::kStay);
  write_file(reference.file("in.gif"), input);
  const RunResult designed = convert(reference.path(), "in.gif", "out.gif");
  ASSERT_EQ(designed.status, 0);
  const Bytes output = read_file(reference.file("out.gif"));
  // Without a Ctrl-Z in the output, the comparison below would prove less about binary mode.
  ASSERT_NE(std::find(output.begin(), output.end(), 0x1A), output.end());

  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "from a pipe" : "from a file");
    ScratchDir dir(ScratchDir::kStay);
    write_file(dir.file("in.gif"), input);
    test::RunOptions options;
    if (piped) {
      options.feed_stdin = true;
      options.stdin_bytes.assign(input.begin(), input.end());
    } else {
      options.stdin_file = dir.file("in.gif");
    }
    // With "-" for both names the GIF itself takes standard output, so the messages are looked for
    // on standard error.
    const RunResult result = run_program(dir.path(), {"-", "-"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Bytes(result.raw_out.begin(), result.raw_out.end()), output);
    EXPECT_EQ(result.err, designed.out);  // the messages, still in text mode
    // Neither a temporary file nor a file named "-" may be left.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.gif"});
  }
}

// Returning TRUE marks the event as handled, so the default handler, which would end the test
// process, is not reached.
BOOL WINAPI stay(DWORD) { return TRUE; }

// Ctrl-C on the console of a run, as a user presses it: the run has a console of its own, which
// this test joins for as long as it takes to raise the event there.
TEST(Interrupt, CtrlCOnTheConsoleDuringTheZeroFill) {
  ScratchDir dir(ScratchDir::kStay);
  write_file(dir.file("in.gif"), big_screen(12000));
  const Bytes before{'o', 'l', 'd'};
  write_file(dir.file("out.gif"), before);
  // The log lies beside the directory, not in it, so that it stays out of dir.entries(). The
  // destructor does not reach it, hence the removal by hand below.
  const std::string console = dir.path() + ".console";

  // The TRUE makes the log's handle inheritable; without it the run could not use it as its
  // standard output.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // FILE_SHARE_READ lets wait_for_text open the log while the run still holds it for writing.
  const HANDLE out =
      CreateFileA(console.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  // The quotes keep a program path with spaces in one piece.
  std::string line = std::string("\"") + TALVINOR_PROGRAM + "\" in.gif out.gif";
  PROCESS_INFORMATION run{};
  // CREATE_NEW_CONSOLE keeps the Ctrl-C away from the console the tests were started on. The TRUE
  // before it passes on the inheritable log handle.
  const BOOL started =
      CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr,
                     dir.path().c_str(), &startup, &run);
  // The run has its own copy of the handle by now. Closing this one before the assertion releases
  // it even when the start failed.
  CloseHandle(out);
  ASSERT_NE(started, 0);
  CloseHandle(run.hThread);

  const bool filling = wait_for_text(console, " ... writing line 10 ");
  bool raised = false;
  if (filling) {
    // A process can be attached to one console at a time, so the test must leave its own before it
    // joins the run's.
    FreeConsole();
    if (AttachConsole(run.dwProcessId) != 0) {
      // Must come before the event is raised, since this process shares the console at that moment
      // and receives the event too.
      SetConsoleCtrlHandler(stay, TRUE);
      // Group 0 means every process on the console. Ctrl-C cannot be aimed at a single other
      // group.
      raised = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
      FreeConsole();
    }
  }
  if (!raised) TerminateProcess(run.hProcess, 9);
  WaitForSingleObject(run.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(run.hProcess, &status);
  CloseHandle(run.hProcess);
  // The handler stays until the run has ended, because the event is delivered on another thread
  // and may arrive after the call that raised it.
  SetConsoleCtrlHandler(stay, FALSE);
  const Bytes printed = read_file(console);
  fs::remove(console);

  // The assertions wait until here because a failed one returns at once, and would leave the
  // process, the handler and the log behind.
  ASSERT_TRUE(filling) << "the run never filled its canvas file";
  ASSERT_TRUE(raised) << "no Ctrl-C could be raised on the run's console";
  // This is the status Windows gives a process that the default Ctrl-C handling ended, so the run
  // did not exit by itself.
  EXPECT_EQ(status, 0xC000013Au);
  EXPECT_EQ(std::string(printed.begin(), printed.end()).find(" done. "), std::string::npos);
  // The system closes an ended process's handles, and so removes its delete-on-close files, just
  // after its status is known.
  for (int tries = 0; tries < 500 && dir.entries().size() > 2; ++tries) {
    // At most 500 waits of 10 ms, about five seconds. The loop ends early once only the two
    // expected files remain.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.gif", "out.gif"}));
  // An interrupted run must leave the old three bytes in place, not an empty or partly written
  // GIF.
  EXPECT_EQ(read_file(dir.file("out.gif")), before);
}

TEST(Folder, TwoRunsAtOnceInOneFolder) {
  const Bytes big = big_screen(3000);
  // Each conversion is first done with no other run beside it, which gives the messages and output
  // files that the overlapping runs must reproduce.
  ScratchDir alone(ScratchDir::kStay);
  write_file(alone.file("big.gif"), big);
  write_file(alone.file("small.gif"), kSmall);
  const RunResult big_reference = convert(alone.path(), "big.gif", "big-out.gif");
  const RunResult small_reference = convert(alone.path(), "small.gif", "small-out.gif");
  ASSERT_EQ(big_reference.status, 0);
  ASSERT_EQ(small_reference.status, 0);

  ScratchDir dir(ScratchDir::kStay);
  write_file(dir.file("big.gif"), big);
  write_file(dir.file("small.gif"), kSmall);
  const std::string first_out = dir.path() + ".first";
  const auto first = start_program(dir.path(), {"big.gif", "big-out.gif"}, first_out);
  // The second run starts while the first one's canvas file is in use.
  const bool filling = wait_for_text(first_out, " ... writing line 10 ");
  const RunResult second = convert(dir.path(), "small.gif", "small-out.gif");
  // The first run is waited for before any assertion, so a failure cannot leave it working in a
  // directory that is being removed.
  const RunResult first_result = finish_program(first, first_out);
  fs::remove(first_out);
  ASSERT_TRUE(filling);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, small_reference.out);
  EXPECT_EQ(first_result.status, 0);
  EXPECT_EQ(first_result.out, big_reference.out);
  EXPECT_EQ(read_file(dir.file("small-out.gif")), read_file(alone.file("small-out.gif")));
  EXPECT_EQ(read_file(dir.file("big-out.gif")), read_file(alone.file("big-out.gif")));
  // Exactly the two inputs and two outputs: both runs must have cleared away their own canvas
  // file.
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"big-out.gif", "big.gif", "small-out.gif", "small.gif"}));
}

TEST(Names, OutputNamingTheInputUnderAnotherName) {
  ScratchDir dir(ScratchDir::kStay);
  write_file(dir.file("a.gif"), kSmall);
  // A hard link is a second name for the same file, so comparing the text of the two paths cannot
  // reveal it.
  fs::create_hard_link(dir.file("a.gif"), dir.file("linked.gif"));
  // file() joins with a forward slash; make_preferred turns it into a backslash to give the full
  // path in Windows form.
  const std::string full = fs::path(dir.file("a.gif")).make_preferred().string();
  for (const std::string& output : {std::string(".\\a.gif"), std::string("./a.gif"),
                                    std::string("A.GIF"), std::string("linked.gif"), full}) {
    SCOPED_TRACE(output);
    const RunResult result = convert(dir.path(), "a.gif", output);
    EXPECT_EQ(result.status, 1);
    // The message repeats the output name as it was typed, not a resolved form of it.
    EXPECT_EQ(result.out, " Oops - " + output + " is the input file\n");
    EXPECT_EQ(read_file(dir.file("a.gif")), kSmall);
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.gif", "linked.gif"}));
}

TEST(Failure, ExistingOutputIsLeftAsItWas) {
  const Bytes before{'k', 'e', 'e', 'p'};
  struct Case {
    const char* why;
    Bytes input;  // empty: no input file at all
    std::string printed;
  };
  // The second input has the six signature bytes and only two of the seven that make up a screen
  // descriptor. Both cases must give the same message.
  const Case cases[] = {
      {"no input", {}, " Oops - I cannot open in.gif as a GIF file\n"},
      {"no screen",
       {'G', 'I', 'F', '8', '9', 'a', 1, 0},
       " Oops - I cannot open in.gif as a GIF file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir(ScratchDir::kStay);
    if (!c.input.empty()) write_file(dir.file("in.gif"), c.input);
    write_file(dir.file("out.gif"), before);
    const RunResult result = convert(dir.path(), "in.gif", "out.gif");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.printed);
    EXPECT_EQ(read_file(dir.file("out.gif")), before);
    // Without an input just out.gif is expected, otherwise in.gif as well. One more name would be
    // a leftover.
    EXPECT_EQ(dir.entries().size(), c.input.empty() ? 1u : 2u) << "a temporary file was left";
  }
}

TEST(Failure, ReadOnlyOutputIsRefusedBeforeAnyWork) {
  ScratchDir dir(ScratchDir::kStay);
  write_file(dir.file("in.gif"), kSmall);
  write_file(dir.file("out.gif"), Bytes{1, 2});
  // Set only after the two bytes are written, since a read-only file refuses writing.
  ASSERT_NE(SetFileAttributesA(dir.file("out.gif").c_str(), FILE_ATTRIBUTE_READONLY), 0);
  const RunResult result = convert(dir.path(), "in.gif", "out.gif");
  // Cleared right after the run and ahead of the checks, because Windows does not delete a
  // read-only file as it stands and the directory is removed at the end.
  SetFileAttributesA(dir.file("out.gif").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(result.status, 1);
  // The whole output is this one line, with no message about a temporary disk file before it,
  // which shows that the refusal came first.
  EXPECT_EQ(result.out, " Oops - I cannot open out.gif as a GIF file\n");
  EXPECT_EQ(read_file(dir.file("out.gif")), (Bytes{1, 2}));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.gif", "out.gif"}));
}

TEST(Names, NonAsciiLettersInBothNames) {
  ScratchDir reference(ScratchDir::kStay);
  write_file(reference.file("in.gif"), kSmall);
  const RunResult plain = convert(reference.path(), "in.gif", "out.gif");
  ASSERT_EQ(plain.status, 0);

  ScratchDir dir(ScratchDir::kStay);
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // letter e would become part of \x9F.
  const std::string in =
      "Gr\xC3\xBC\xC3\x9F"
      "e-\xCE\xB1\xCE\xB2.gif";
  const std::string out = "\xE6\x97\xA5\xE6\x9C\xAC-\xC3\x85.gif";
  write_path(fs::path(dir.path()) / utf8_path(in), kSmall);
  const RunResult result = convert(dir.path(), in, out);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_path(fs::path(dir.path()) / utf8_path(out)), read_file(reference.file("out.gif")));
  // The order holds because names sort by unsigned byte: G is 0x47 and the output's first byte is
  // 0xE6.
  EXPECT_EQ(utf8_entries(dir.path()), (std::vector<std::string>{in, out}));
}

TEST(Names, PathsLongerThanTheClassicLimit) {
  ScratchDir reference(ScratchDir::kStay);
  write_file(reference.file("in.gif"), kSmall);
  ASSERT_EQ(convert(reference.path(), "in.gif", "out.gif").status, 0);

  ScratchDir dir(ScratchDir::kStay);
  std::string deep;
  // Five levels of 60 letters and a backslash make 305 characters, while each single name stays
  // well under the 255 that a file system allows.
  for (int level = 0; level < 5; ++level)
    deep += std::string(60, static_cast<char>('a' + level)) + "\\";
  fs::create_directories(fs::path(dir.path()) / deep);
  // Guards the test itself: if the levels were made shorter, the paths could fit the old limit and
  // prove nothing.
  ASSERT_GT(dir.path().size() + deep.size(), 300u);
  write_file(dir.path() + "\\" + deep + "in.gif", kSmall);
  // The first prefix is relative and over the limit on its own, the second is the full path. Both
  // lead to the same folder, so one expected file serves for both.
  for (const std::string& prefix : {deep, dir.path() + "\\" + deep}) {
    SCOPED_TRACE(prefix.size());
    const RunResult result = convert(dir.path(), prefix + "in.gif", prefix + "out.gif");
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(read_file(dir.path() + "\\" + deep + "out.gif"),
              read_file(reference.file("out.gif")));
  }
}

}  // namespace
}  // namespace talvinor
