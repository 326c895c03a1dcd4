// Every way a run can end, and what each ending leaves. The input, the canvas folder (the current
// directory, work/) and the output's folder (out/) are three folders of one scratch directory, so
// that each can be listed before and after the run: the output's name then holds the complete new
// GIF, or exactly what it held before (bytes, mode and owner), or stays absent, and no folder holds
// anything else. Each ending is run with the output's name free and again with a file already
// under it (the user's own, and a set-user-ID file of another user and group; a success also
// through a symbolic link), and all of them once more with files without a name refused, as on a
// file system that cannot make them, where the program falls back on unique names. The status,
// standard output and the one line on standard error belong to the ending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "reliability_support.h"

namespace talvinor::reliability {
namespace {

namespace fs = std::filesystem;

const Bytes kOldFile{'t', 'h', 'e', ' ', 'u', 's', 'e', 'r', '\'', 's', ' ', 'o', 'w', 'n', '\n'};
constexpr mode_t kOldMode = 0640;

const std::string kCanvasRefused = "\a***  Cannot Open the temporary file! ***\n";
const std::string kFillFailure = "\a***  Cannot write the temporary file (disk full?) ***\n";
const std::string kCannotWrite = std::string(39, ' ') + "\r Oops - I cannot write ../out/out.gif\n";

std::string cannot_open(const std::string& name) {
  return " Oops - I cannot open " + name + " as a GIF file\n";
}

Bytes small_gif() { return encode_gif({8, 6, 4, true, {noise_frame(1, 1, 5, 4, 4, 7)}}); }

// A screen of 256-colour noise: its output is larger than its canvas file.
Bytes noise_gif(std::uint16_t side) {
  return encode_gif({side, side, 256, false, {noise_frame(0, 0, side, side, 256, 8)}});
}

// A large screen with one small image: the zero-fill and the encoding of zeros make the run.
Bytes big_screen_gif(std::uint16_t width, std::uint16_t height) {
  Picture p{width, height, 2, false, {noise_frame(3, 3, 4, 4, 2, 9)}};
  p.frames[0].pixels.assign(16, 1);
  return encode_gif(p);
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A folder's entries, one line each: name, kind, permission bits, owner and group, size and a hash
// of the bytes (or of a link's target). Two equal listings hold the same files with the same
// contents.
std::string listing(const std::string& folder) {
  std::vector<std::string> lines;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    const std::string path = entry.path().string();
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    Bytes bytes;
    char kind = '?';
    if (S_ISREG(info.st_mode)) {
      kind = 'f';
      bytes = read_file(path);
    } else if (S_ISDIR(info.st_mode)) {
      kind = 'd';
    } else if (S_ISLNK(info.st_mode)) {
      kind = 'l';
      const std::string target = fs::read_symlink(path, ignored).string();
      bytes.assign(target.begin(), target.end());
    }
    std::uint64_t hash = 14695981039346656037u;
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211u;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    lines.push_back(entry.path().filename().string() + " " + kind + " " + mode + " " +
                    std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " " +
                    std::to_string(bytes.size()) + " " + std::to_string(hash));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Another user and its group: nobody's where it exists.
struct OtherUser {
  uid_t uid = 65534;
  gid_t gid = 65534;
};
OtherUser other_user() {
  OtherUser user;
  if (const passwd* nobody = getpwnam("nobody")) {
    user.uid = nobody->pw_uid;
    user.gid = nobody->pw_gid;
  }
  return user;
}

// What the output's name holds before a run.
enum class OldFile {
  kNone,
  kOwn,         // the user's own file, kOldMode
  kOtherOwner,  // a set-user-ID file 04755 of another user and group (made only as root)
  kReadOnly,    // 0444, of the user the program runs as with unprivileged_wrapper
  kLink,        // a symbolic link to target.gif beside it, the user's own file
};

const char* old_file_name(OldFile old) {
  switch (old) {
    case OldFile::kNone:
      return "";
    case OldFile::kOwn:
      return ", over the user's own file";
    case OldFile::kOtherOwner:
      return ", over a set-user-ID file of another owner";
    case OldFile::kReadOnly:
      return ", over a read-only file";
    case OldFile::kLink:
      return ", through a symbolic link";
  }
  return "";
}

// Puts out.gif into folder as old has it, holding bytes.
void make_old_file(const std::string& folder, OldFile old, const Bytes& bytes) {
  const std::string name = folder + "/out.gif";
  const OtherUser other = other_user();
  switch (old) {
    case OldFile::kNone:
      return;
    case OldFile::kOwn:
      write_file(name, bytes);
      chmod(name.c_str(), kOldMode);
      return;
    case OldFile::kOtherOwner:
      write_file(name, bytes);
      // The owner first: a change of owner clears the set-user-ID bit.
      EXPECT_EQ(chown(name.c_str(), other.uid, other.gid), 0);
      chmod(name.c_str(), 04755);
      return;
    case OldFile::kReadOnly:
      write_file(name, bytes);
      if (geteuid() == 0) {
        EXPECT_EQ(chown(name.c_str(), other.uid, other.gid), 0);
      }
      chmod(name.c_str(), 0444);
      return;
    case OldFile::kLink:
      write_file(folder + "/target.gif", bytes);
      chmod((folder + "/target.gif").c_str(), kOldMode);
      EXPECT_EQ(symlink("target.gif", name.c_str()), 0);
      return;
  }
}

// The listing of the output's folder once a run over old has written gif under the name: a new
// file gets the usual mode, a replaced one its permission bits and owner, the set-user-ID bit
// left out; a link stays a link, and its target is written.
std::string listing_after_success(OldFile old, const Bytes& gif) {
  ScratchDir dir(ScratchDir::kStay);
  if (old == OldFile::kNone) {
    write_file(dir.file("out.gif"), gif);
    chmod(dir.file("out.gif").c_str(), new_file_mode());
  } else {
    make_old_file(dir.path(), old, gif);
    if (old == OldFile::kOtherOwner) chmod(dir.file("out.gif").c_str(), 0755);
  }
  return listing(dir.path());
}

// The command that runs the program as a user whom file permissions bind: none when this process
// is not root, since they bind it already; else setpriv, or runuser, to nobody. Empty, with
// why_not set, when root has neither.
std::vector<std::string> unprivileged_wrapper(std::string& why_not) {
  if (geteuid() != 0) return {};
  const OtherUser other = other_user();
  if (access("/usr/bin/setpriv", X_OK) == 0) {
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(other.uid),
            "--regid=" + std::to_string(other.gid), "--clear-groups"};
  }
  if (access("/usr/sbin/runuser", X_OK) == 0 && getpwnam("nobody") != nullptr) {
    return {"/usr/sbin/runuser", "-u", "nobody", "--"};
  }
  why_not = "neither setpriv nor runuser can run the program as another user";
  return {};
}

// True when folder can hold a file without a name, so that not even SIGKILL leaves a name behind.
bool holds_unnamed_files(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A run laid out as the endings need it: in.gif (or what stands for it) at the top, work/ empty,
// out/ empty or holding an out.gif of the user's. For a run as another user, work/ and out/ are
// that user's.
struct Layout {
  ScratchDir dir{ScratchDir::kStay};
  std::string top_before, work_before, out_before;

  Layout(const Bytes* input, bool input_is_directory, OldFile old, bool as_other_user = false) {
    if (input != nullptr) write_file(dir.file("in.gif"), *input);
    if (input_is_directory) fs::create_directory(dir.file("in.dir"));
    fs::create_directory(dir.file("work"));
    fs::create_directory(dir.file("out"));
    if (as_other_user && geteuid() == 0) {
      const OtherUser other = other_user();
      for (const char* folder : {"work", "out"}) {
        EXPECT_EQ(chown(dir.file(folder).c_str(), other.uid, other.gid), 0);
      }
    }
    make_old_file(dir.file("out"), old, kOldFile);
    top_before = listing(dir.path());
    work_before = listing(dir.file("work"));
    out_before = listing(dir.file("out"));
  }

  std::string console_file() const { return dir.path() + ".stdout"; }
};

// Runs the program on a small file system mounted over the folder work or out (in a namespace of
// its own, so nothing else sees it); the folder's contents, old output included, are copied onto
// it first, and what the run left there is copied out to folder.after.
std::vector<std::string> on_small_file_system(const std::string& folder, const std::string& size) {
  const std::string f = "../" + folder;
  return {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
          "mkdir ../hold " + f + ".after && cp -a " + f + "/. ../hold/ && mount -t tmpfs -o size=" +
              size + " tmpfs " + f + " || exit 97; cp -a ../hold/. " + f +
              "/ && rm -r ../hold && cd \"$(pwd)\" || exit 98; \"$0\" \"$@\"; s=$?; cp -a " + f +
              "/. " + f + ".after/; exit $s"};
}

// True when this process may mount a small file system in a namespace of its own (as root, or where
// user namespaces are allowed).
bool small_file_systems_mountable() {
  ScratchDir dir(ScratchDir::kStay);
  const std::string probe = "/usr/bin/unshare -rm /bin/sh -c 'mount -t tmpfs -o size=64k tmpfs " +
                            dir.path() + "' >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

class Endings : public OnBothFileSystems {};

struct Ending {
  const char* what;
  Bytes input{};  // written as in.gif
  std::string input_name = "../in.gif";
  bool input_is_directory = false;  // in.dir is made, a directory
  std::string output_name = "../out/out.gif";
  // What the output's name holds before each run of the ending.
  std::vector<OldFile> old_files{OldFile::kNone, OldFile::kOwn, OldFile::kOtherOwner};
  bool as_other_user = false;  // run through unprivileged_wrapper
  RunOptions options{};
  const char* small_folder = nullptr;  // with options.wrapper from on_small_file_system
  bool canvas_folder_removed = false;  // with options.wrapper from in_removed_folder
  int status = 1;
  std::string out{};  // standard output, or with out_tail its end
  bool out_tail = false;
  std::string err{};  // standard error, or with err_prefix its start
  bool err_prefix = false;
};

RunOptions with_limit(long bytes, bool ignore_size_signal = true) {
  RunOptions options{};
  options.file_size_limit = bytes;
  options.ignore_size_signal = ignore_size_signal;
  return options;
}

RunOptions in_removed_folder() {
  RunOptions options{};
  options.wrapper = {"/bin/sh", "-c", "rmdir \"$(pwd)\" && exec \"$0\" \"$@\""};
  return options;
}

RunOptions small_file_system(const std::string& folder, const std::string& size) {
  RunOptions options{};
  options.wrapper = on_small_file_system(folder, size);
  return options;
}

// What the zero-fill prints when row `failing` of a width x height canvas is the first that does
// not fit: the progress line of every tenth row up to it, then the failure.
std::string zero_fill_cut_at(int width, int height, int failing) {
  std::string want = " creating a temporary disk file " + std::to_string(width) + "x" +
                     std::to_string(height) + " bytes long\n";
  const long long mb = (static_cast<long long>(width) * height + 1000000) >> 20;
  if (mb > 1)
    want += " (note that we're talking about a " + std::to_string(mb) + "+MB file here)\n";
  for (int line = 0; line <= failing; line += 10) {
    want += " ... writing line " + std::to_string(line) + " of " + std::to_string(height) + " \r";
  }
  return want + kFillFailure;
}

TEST_P(Endings, EachLeavesTheOutputCompleteOrAsItWas) {
  const Bytes small = small_gif();
  Layout reference_layout(&small, false, OldFile::kNone);
  const RunResult reference = finish_program(
      start_program(reference_layout.dir.file("work"), {"../in.gif", "../out/out.gif"},
                    reference_layout.console_file()),
      reference_layout.console_file());
  static_cast<void>(unlink(reference_layout.console_file().c_str()));
  const Bytes new_gif = read_file(reference_layout.dir.file("out/out.gif"));
  ASSERT_EQ(reference.status, 0);
  Bytes pixels;
  ASSERT_EQ(check_output(new_gif, small, pixels), "");

  const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                  'R',  0,   0,   0,   8,    0,    0,    0,    6, 8, 3, 0,  0,   0};
  // 95,000 bytes hold rows 0 to 94 of a 1000 x 1000 canvas, which are written 65 at a time, and
  // 1,500,000 bytes rows 0 to 731 of a 2048 x 2048 one, written 128 at a time: in both the write
  // that is cut holds tenth rows before the first row that does not fit, whose lines still come.
  const std::string fill_cut = zero_fill_cut_at(1000, 1000, 95);
  const Ending endings[] = {
      {.what = "success",
       .input = small,
       .old_files = {OldFile::kNone, OldFile::kOwn, OldFile::kOtherOwner, OldFile::kLink},
       .status = 0,
       .out = reference.out},
      {.what = "an output the user may not write",
       .input = small,
       .old_files = {OldFile::kReadOnly},
       .as_other_user = true,
       .out = cannot_open("../out/out.gif"),
       .err = "talvinor: ../out/out.gif: Permission denied\n"},
      {.what = "input missing",
       .input_name = "../nothere.gif",
       .out = cannot_open("../nothere.gif"),
       .err = "talvinor: ../nothere.gif: No such file or directory\n"},
      {.what = "a PNG named .gif",
       .input = png,
       .out = cannot_open("../in.gif"),
       .err = "talvinor: ../in.gif: not a GIF file\n"},
      {.what = "an empty input",  // too short to hold a signature
       .input = {},
       .out = cannot_open("../in.gif"),
       .err = "talvinor: ../in.gif: not a GIF file\n"},
      {.what = "a directory as input",
       .input_name = "../in.dir",
       .input_is_directory = true,
       .out = cannot_open("../in.dir"),
       .err = "talvinor: ../in.dir: Is a directory\n"},
      {.what = "a directory as output",
       .input = small,
       .input_is_directory = true,
       .output_name = "../in.dir",
       .old_files = {OldFile::kNone},
       .out = cannot_open("../in.dir"),
       .err = "talvinor: ../in.dir: Is a directory\n"},
      {.what = "a missing output folder",
       .input = small,
       .output_name = "../nofolder/out.gif",
       .old_files = {OldFile::kNone},
       .out = cannot_open("../nofolder/out.gif"),
       .err = "talvinor: ../nofolder/out.gif: No such file or directory\n"},
      {.what = "a canvas folder that refuses the file (removed while current)",
       .input = small,
       .options = in_removed_folder(),
       .canvas_folder_removed = true,
       .out = kCanvasRefused,
       .err = "talvinor: .: ",
       .err_prefix = true},
      {.what = "a full disk for the canvas",
       .input = big_screen_gif(1000, 1000),
       // The user namespace that mounts it cannot hold a file of another owner.
       .old_files = {OldFile::kNone, OldFile::kOwn},
       .options = small_file_system("work", "256k"),
       .small_folder = "work",
       .out = kFillFailure,
       .out_tail = true,
       .err = "talvinor: .: No space left on device\n"},
      {.what = "a full disk for the output",
       .input = noise_gif(300),
       // The user namespace that mounts it cannot hold a file of another owner.
       .old_files = {OldFile::kNone, OldFile::kOwn},
       .options = small_file_system("out", "64k"),
       .small_folder = "out",
       .out = kCannotWrite,
       .out_tail = true,
       .err = "talvinor: ../out/out.gif: No space left on device\n"},
      {.what = "a file-size limit for the output",  // the 40,000-byte canvas fits under it
       .input = noise_gif(200),
       .options = with_limit(200 * 200 + 1000),
       .out = kCannotWrite,
       .out_tail = true,
       .err = "talvinor: ../out/out.gif: File too large\n"},
      {.what = "a file-size limit for the canvas",
       .input = big_screen_gif(1000, 1000),
       .options = with_limit(95000),
       .out = fill_cut,
       .err = "talvinor: .: File too large\n"},
      {.what = "a file-size limit for a large canvas",
       .input = big_screen_gif(2048, 2048),
       .options = with_limit(1500000),
       .out = zero_fill_cut_at(2048, 2048, 732),
       .err = "talvinor: .: File too large\n"},
      {.what = "a file-size limit of the shell (SIGXFSZ not ignored)",
       .input = big_screen_gif(1000, 1000),
       .options = with_limit(95000, false),
       .out = fill_cut,
       .err = "talvinor: .: File too large\n"},
  };
  const bool mountable = small_file_systems_mountable();
  std::string no_other_user;
  const std::vector<std::string> as_other_user = unprivileged_wrapper(no_other_user);
  for (const Ending& e : endings) {
    for (const OldFile old : e.old_files) {
      SCOPED_TRACE(std::string(e.what) + old_file_name(old));
      if (e.small_folder != nullptr && !mountable) {
        std::printf("%s: skipped, no small file system can be mounted here\n", e.what);
        continue;
      }
      if (old == OldFile::kOtherOwner && geteuid() != 0) {
        std::printf("%s%s: skipped, only root can give a file to another user\n", e.what,
                    old_file_name(old));
        continue;
      }
      if (e.as_other_user && !no_other_user.empty()) {
        std::printf("%s: skipped, %s\n", e.what, no_other_user.c_str());
        continue;
      }
      const bool has_input = e.input_name == "../in.gif";
      Layout layout(has_input ? &e.input : nullptr, e.input_is_directory, old, e.as_other_user);
      RunOptions options = e.options;
      if (e.as_other_user) {
        options.wrapper.insert(options.wrapper.begin(), as_other_user.begin(), as_other_user.end());
      }
      const RunResult r =
          finish_program(start_program(layout.dir.file("work"), {e.input_name, e.output_name},
                                       layout.console_file(), on_file_system(options)),
                         layout.console_file());
      static_cast<void>(unlink(layout.console_file().c_str()));

      EXPECT_EQ(r.term_signal, 0) << strsignal(r.term_signal);
      EXPECT_EQ(r.status, e.status);
      if (e.out_tail) {
        EXPECT_TRUE(r.out.size() >= e.out.size() &&
                    r.out.compare(r.out.size() - e.out.size(), e.out.size(), e.out) == 0)
            << r.out;
        EXPECT_EQ(r.out.find(" done. "), std::string::npos);
      } else {
        EXPECT_EQ(r.out, e.out);
      }
      if (e.err_prefix) {
        EXPECT_EQ(r.err.rfind(e.err, 0), 0u) << r.err;
        EXPECT_GT(r.err.size(), e.err.size() + 1) << "no reason given";
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      } else {
        EXPECT_EQ(r.err, e.err);
      }

      // What each folder holds now. A small file system's contents were copied out beside it.
      std::string work_after, out_after;
      const auto folder_after = [&](const std::string& folder) {
        if (e.small_folder == nullptr || folder != e.small_folder) {
          return listing(layout.dir.file(folder));
        }
        const std::string copied = listing(layout.dir.file(folder + ".after"));
        fs::remove_all(layout.dir.file(folder + ".after"));
        return copied;
      };
      work_after = folder_after("work");
      out_after = folder_after("out");
      if (e.canvas_folder_removed) {
        EXPECT_FALSE(layout.dir.has("work"));
        fs::create_directory(layout.dir.file("work"));
      } else {
        EXPECT_EQ(work_after, layout.work_before) << "left in the canvas folder";
      }
      if (e.status == 0) {
        EXPECT_EQ(out_after, listing_after_success(old, new_gif));
      } else {
        EXPECT_EQ(out_after, layout.out_before);
      }
      EXPECT_EQ(listing(layout.dir.path()), layout.top_before);
    }
  }
}

TEST_P(Endings, SignalsAtSeveralPointsLeaveTheOutputAsItWas) {
  // 12000 x 12000 with one small image: the zero-fill of 144 MB and the encoding leave time to
  // signal the run at each point, while the canvas file and the output are both open.
  const Bytes input = big_screen_gif(12000, 12000);
  Layout reference_layout(&input, false, OldFile::kNone);
  const RunResult reference = finish_program(
      start_program(reference_layout.dir.file("work"), {"../in.gif", "../out/out.gif"},
                    reference_layout.console_file()),
      reference_layout.console_file());
  static_cast<void>(unlink(reference_layout.console_file().c_str()));
  ASSERT_EQ(reference.status, 0);
  const bool unnamed = !GetParam() && holds_unnamed_files(reference_layout.dir.path());

  struct Point {
    const char* what;
    const char* text;  // seen on standard output once the run is that far
  };
  const Point points[] = {{"early in the zero-fill", " ... writing line 10 of"},
                          {"late in the zero-fill", " ... writing line 9000 of"},
                          {"while encoding", "  ... working on line 10 of"}};
  for (const Point& p : points) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
      for (const bool old_output : {false, true}) {
        SCOPED_TRACE(std::string(strsignal(signal_number)) + " " + p.what +
                     (old_output ? ", over the user's own file" : ""));
        Layout layout(&input, false, old_output ? OldFile::kOwn : OldFile::kNone);
        const pid_t child = start_program(layout.dir.file("work"), {"../in.gif", "../out/out.gif"},
                                          layout.console_file(), on_file_system({}));
        const bool reached = wait_for_text(layout.console_file(), p.text, child);
        if (reached) kill(child, signal_number);
        const RunResult r = finish_program(child, layout.console_file());
        static_cast<void>(unlink(layout.console_file().c_str()));
        ASSERT_TRUE(reached) << "the run ended first";

        // It ends as the signal ends a process, so that a shell or a make sees the interruption.
        EXPECT_EQ(r.term_signal, signal_number) << "exit status " << r.status;
        EXPECT_LT(r.out.size(), reference.out.size());
        EXPECT_EQ(reference.out.compare(0, r.out.size(), r.out), 0) << "not a part of the run's";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(listing(layout.dir.file("work")), layout.work_before);
        if (signal_number != SIGKILL || unnamed) {
          EXPECT_EQ(listing(layout.dir.file("out")), layout.out_before);
        } else {
          // Where no file can be unnamed, SIGKILL leaves the output's temporary name, and only
          // that: the output's name still holds what it held.
          std::string kept;
          int temporaries = 0;
          std::istringstream lines(listing(layout.dir.file("out")));
          for (std::string line; std::getline(lines, line);) {
            if (line.rfind(".talvinor-", 0) == 0) {
              ++temporaries;
            } else {
              kept += line + "\n";
            }
          }
          EXPECT_EQ(kept, layout.out_before);
          EXPECT_EQ(temporaries, 1);
        }
        EXPECT_EQ(listing(layout.dir.path()), layout.top_before);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Endings, testing::Bool(), file_system_name);

}  // namespace
}  // namespace talvinor::reliability
