// The platform module on its own: the canvas file, the output that takes its name only when
// complete, file identity, and names that are not ASCII or longer than the classic 260 characters.
// The same tests run against the POSIX side and, under Wine, the Win32 side.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace talvinor::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A path built from UTF-8 text on every system (a plain std::string would be taken in the
// Windows code page).
fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// The inverse of utf8_path. Since C++20, u8string returns a string of char8_t, so the bytes are
// copied one by one into the plain std::string whose c_str() the platform calls take.
std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A fresh directory for one test, removed with all it holds when the object goes out of scope. It
// cannot be copied, because the first copy destroyed would delete the directory under the other.
class Folder {
 public:
  Folder() {
    std::random_device seed;
    // create_directory returns false when the directory is already there, and another number is
    // then tried. Any other failure throws, so the loop does not spin on a temporary folder that
    // cannot be written.
    for (;;) {
      path_ = fs::temp_directory_path() / ("talvinor-platform-" + std::to_string(seed()));
      if (fs::create_directory(path_)) break;
    }
  }
  ~Folder() {
    // The overload that takes an error code does not throw when the removal fails. An exception
    // leaving this destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const fs::path& path() const { return path_; }
  // An empty file name gives the folder's own path with a separator at its end, which the test of
  // is_folder uses.
  std::string name(const std::string& file) const { return utf8_of(path_ / utf8_path(file)); }
  // What the folder holds, by name, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(path_)) {
      names.push_back(utf8_of(entry.path().filename()));
    }
    // The iterator gives entries in no fixed order, so they are sorted to compare with a literal
    // list. A leftover temporary file would be listed too, which is how the tests below notice
    // one.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

// Goes through the standard library and not through the module under test, so that a fault in the
// module cannot hide in the preparation. The assertion leaves only this function: the calling test
// is marked as failed but runs on.
void write_file(const std::string& name, const Bytes& bytes) {
  std::ofstream out(utf8_path(name), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << name;
}

// Reads without the platform module, as an independent witness of what is on disk. A file that
// cannot be opened gives an empty result, just as an empty file does.
Bytes read_file(const std::string& name) {
  std::ifstream in(utf8_path(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes bytes through output_open, closes the stream, and commits or discards them.
bool write_output(const std::string& name, const Bytes& bytes, bool commit) {
  PendingOutput* output = output_open(name.c_str());
  if (output == nullptr) return false;
  std::FILE* stream = output_stream(output);
  // The stream is buffered, so fclose may be the first call to meet a write error. Its result
  // counts as much as the number of bytes fwrite took.
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
                       std::fclose(stream) == 0;
  if (!commit) {
    output_discard(output);
    return written;
  }
  // The commit stands first in the condition, so it runs and ends the pending output even when the
  // writing failed. The result is false in that case all the same.
  return output_commit(output) == 0 && written;
}

Bytes read_through_platform(const std::string& name) {
  std::FILE* stream = open_for_reading(name.c_str());
  if (stream == nullptr) return {};
  Bytes bytes;
  // The value stays an int until it has been compared with EOF. Narrowed to a signed char first,
  // the byte 0xFF would look like the end of the file.
  for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) {
    bytes.push_back(static_cast<std::uint8_t>(c));
  }
  std::fclose(stream);
  return bytes;
}

// A file's bytes in every value, CR, LF and ^Z included, so that a text-mode stream shows.
Bytes every_byte(std::size_t count) {
  Bytes bytes(count);
  // The factor 7 is odd, so 256 bytes in a row from the start hold each value once, and i / 256
  // shifts every further block by one. Byte 0 is 0 and byte 256 is 1792 + 1, which is 1 modulo
  // 256, so data moved by a whole block is noticed. The pattern starts over after 65536 bytes.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

TEST(ScratchFile, AppendsReadsAndWritesAtOffsetsAndLeavesNothing) {
  Folder folder;
  const NativeFile file = scratch_file_create(utf8_of(folder.path()));
  ASSERT_NE(file, kNoFile) << last_error_text();
  const Bytes first = every_byte(70000);
  const Bytes second(5000, 0);
  ASSERT_TRUE(scratch_file_append(file, first.data(), first.size()));
  ASSERT_TRUE(scratch_file_append(file, second.data(), second.size()));

  // One read of 75000 bytes spans both appends, so it also shows that the second block begins
  // right where the first one ends.
  Bytes back(first.size() + second.size());
  ASSERT_TRUE(scratch_file_read_at(file, back.data(), back.size(), 0));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), back.begin()));
  EXPECT_TRUE(std::all_of(back.begin() + static_cast<std::ptrdiff_t>(first.size()), back.end(),
                          [](std::uint8_t b) { return b == 0; }));

  // A positioned write moves no sequential position: the next append still goes to the end.
  const Bytes patch{'\r', '\n', 0x1A, 0xFF};
  // The four bytes go to offsets 65534 to 65537, across the 64 KiB boundary. The window read below
  // starts two bytes earlier and ends two bytes later, so a write that is misplaced or too long
  // changes a neighbour.
  ASSERT_TRUE(scratch_file_write_at(file, patch.data(), patch.size(), 65534));
  const Bytes tail{1, 2, 3};
  ASSERT_TRUE(scratch_file_append(file, tail.data(), tail.size()));
  Bytes window(8);
  ASSERT_TRUE(scratch_file_read_at(file, window.data(), window.size(), 65532));
  EXPECT_EQ(window, (Bytes{first[65532], first[65533], '\r', '\n', 0x1A, 0xFF, first[65538],
                           first[65539]}));
  Bytes end(3);
  // The appends made 70000 + 5000 bytes, so the tail must lie at 75000. Had the positioned write
  // moved the append position, it would have landed at 65538.
  ASSERT_TRUE(scratch_file_read_at(file, end.data(), end.size(), 75000));
  EXPECT_EQ(end, tail);
  // The file is 75003 bytes long, so just one of the three bytes asked for exists at 75002. A read
  // that cannot be filled completely counts as a failure, not as a short success.
  EXPECT_FALSE(scratch_file_read_at(file, end.data(), end.size(), 75002)) << "past the end";

  scratch_file_close(file);
  EXPECT_TRUE(folder.entries().empty());
}

// More copies than one gathering write takes, the last one cut short.
TEST(ScratchFile, AppendsABlockOverAndOver) {
  Folder folder;
  const NativeFile file = scratch_file_create(utf8_of(folder.path()));
  ASSERT_NE(file, kNoFile) << last_error_text();
  const Bytes head{9, 9};
  const Bytes block = every_byte(1000);
  // The count is in bytes, not in copies: 70037 bytes are 70 whole blocks and the first 37 bytes
  // of another one. The two bytes of head put the run at offset 2, so it must continue the file
  // and not start it.
  const std::size_t count = 70 * block.size() + 37;
  ASSERT_TRUE(scratch_file_append(file, head.data(), head.size()));
  ASSERT_TRUE(scratch_file_append_repeated(file, block.data(), block.size(), count));
  Bytes back(head.size() + count);
  ASSERT_TRUE(scratch_file_read_at(file, back.data(), back.size(), 0));
  Bytes expected = head;
  for (std::size_t i = 0; i < count; ++i) expected.push_back(block[i % block.size()]);
  EXPECT_EQ(back, expected);
  std::uint8_t past = 0;
  EXPECT_FALSE(scratch_file_read_at(file, &past, 1, back.size())) << "past the end";
  scratch_file_close(file);
}

TEST(ScratchFile, TwoAtOnceInOneFolderAreApart) {
  Folder folder;
  const NativeFile a = scratch_file_create(utf8_of(folder.path()));
  const NativeFile b = scratch_file_create(utf8_of(folder.path()));
  ASSERT_NE(a, kNoFile);
  ASSERT_NE(b, kNoFile);
  const std::uint8_t one = 1;
  const std::uint8_t two = 2;
  ASSERT_TRUE(scratch_file_append(a, &one, 1));
  ASSERT_TRUE(scratch_file_append(b, &two, 1));
  std::uint8_t got = 0;
  ASSERT_TRUE(scratch_file_read_at(a, &got, 1, 0));
  EXPECT_EQ(got, 1);
  ASSERT_TRUE(scratch_file_read_at(b, &got, 1, 0));
  EXPECT_EQ(got, 2);
  scratch_file_close(a);
  scratch_file_close(b);
  EXPECT_TRUE(folder.entries().empty());
}

TEST(ScratchFile, MissingFolderFails) {
  Folder folder;
  // The folder must exist beforehand: the call reports failure and does not create it.
  EXPECT_EQ(scratch_file_create(folder.name("not-there")), kNoFile);
  EXPECT_FALSE(last_error_text().empty());
}

TEST(Output, TakesItsNameOnlyOnCommit) {
  Folder folder;
  const std::string name = folder.name("out.gif");
  const Bytes bytes = every_byte(3000);

  PendingOutput* output = output_open(name.c_str());
  ASSERT_NE(output, nullptr) << last_error_text();
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), output_stream(output)), bytes.size());
  ASSERT_EQ(std::fclose(output_stream(output)), 0);
  // Checked between the fclose and the commit, when all bytes are written but the name must still
  // be free. The handle outlives its stream: the caller closes the stream first and then commits.
  EXPECT_FALSE(fs::exists(utf8_path(name))) << "named before it was complete";
  ASSERT_EQ(output_commit(output), 0) << last_error_text();
  EXPECT_EQ(read_file(name), bytes);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.gif"});
}

TEST(Output, ReplacesAnExistingFileOnCommitAndKeepsItOnDiscard) {
  Folder folder;
  const std::string name = folder.name("out.gif");
  const Bytes before{'o', 'l', 'd'};
  write_file(name, before);

  // The discard has to come before the commit, since the old content it is checked against is gone
  // once the commit has replaced it.
  ASSERT_TRUE(write_output(name, every_byte(100), false));
  EXPECT_EQ(read_file(name), before);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.gif"});

  ASSERT_TRUE(write_output(name, every_byte(100), true));
  EXPECT_EQ(read_file(name), every_byte(100));
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.gif"});
}

TEST(Output, DiscardOfANewNameLeavesNothing) {
  Folder folder;
  ASSERT_TRUE(write_output(folder.name("new.gif"), every_byte(10), false));
  EXPECT_TRUE(folder.entries().empty());
}

TEST(Output, RefusedForAMissingFolderOrAFolder) {
  Folder folder;
  fs::create_directory(folder.path() / "sub");
  // Both names must be refused at the opening, before a byte is written. The listing afterwards
  // shows that neither attempt made the missing folders or left a temporary file.
  for (const std::string& name : {folder.name("no/such/out.gif"), folder.name("sub")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(output_open(name.c_str()), nullptr);
    EXPECT_FALSE(last_error_text().empty());
  }
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"sub"});
}

TEST(Output, TwoAtOnceForOneNameEndAsOneOfThem) {
  Folder folder;
  const std::string name = folder.name("out.gif");
  PendingOutput* a = output_open(name.c_str());
  PendingOutput* b = output_open(name.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const Bytes bytes_a(500, 'a');
  const Bytes bytes_b(700, 'b');
  std::fwrite(bytes_a.data(), 1, bytes_a.size(), output_stream(a));
  std::fwrite(bytes_b.data(), 1, bytes_b.size(), output_stream(b));
  std::fclose(output_stream(a));
  std::fclose(output_stream(b));
  // The commits come in the opposite order of the openings, and the last one wins. Its 500 bytes
  // are fewer than the 700 committed before, so remains of the longer file would show in the
  // comparison.
  ASSERT_EQ(output_commit(b), 0);
  ASSERT_EQ(output_commit(a), 0);
  EXPECT_EQ(read_file(name), bytes_a);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.gif"});
}

TEST(Identity, TwoNamesOfOneFileAreTheSameFile) {
  Folder folder;
  write_file(folder.name("a.gif"), {1, 2, 3});
  write_file(folder.name("other.gif"), {1, 2, 3});
  // A hard link gives the same file a second name of equal rank, while other.gif is a separate
  // file with equal bytes. Identity must therefore come from the file system and not from the path
  // or the content.
  fs::create_hard_link(folder.path() / "a.gif", folder.path() / "b.gif");

  FileIdentity a;
  FileIdentity b;
  FileIdentity other;
  FileIdentity dotted;
  ASSERT_TRUE(identity_of_name(folder.name("a.gif").c_str(), a));
  ASSERT_TRUE(identity_of_name(folder.name("b.gif").c_str(), b));
  ASSERT_TRUE(identity_of_name(folder.name("other.gif").c_str(), other));
  ASSERT_TRUE(identity_of_name((utf8_of(folder.path()) + "/./a.gif").c_str(), dotted));
  EXPECT_TRUE(same_file(a, b));
  EXPECT_TRUE(same_file(a, dotted));
  EXPECT_FALSE(same_file(a, other));

  std::FILE* stream = open_for_reading(folder.name("b.gif").c_str());
  ASSERT_NE(stream, nullptr);
  FileIdentity opened;
  ASSERT_TRUE(identity_of_stream(stream, opened));
  std::fclose(stream);
  EXPECT_TRUE(same_file(opened, a));
  EXPECT_FALSE(same_file(opened, other));

  FileIdentity missing;
  EXPECT_FALSE(identity_of_name(folder.name("missing.gif").c_str(), missing));
}

TEST(Input, PositionedReadsLeaveTheStreamWhereItWas) {
  Folder folder;
  const Bytes bytes = every_byte(200000);  // past the stream's buffer
  write_file(folder.name("in.gif"), bytes);
  std::FILE* stream = open_for_reading(folder.name("in.gif").c_str());
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(is_regular_file(stream));
  Bytes head(10);
  ASSERT_EQ(std::fread(head.data(), 1, head.size(), stream), head.size());
  std::uint64_t at = 0;
  // The stream has probably read well beyond these 10 bytes into its buffer. The offset wanted is
  // the one the caller has reached, not that of the underlying file.
  ASSERT_TRUE(stream_offset(stream, at));
  EXPECT_EQ(at, 10u);

  Bytes window(6);
  ASSERT_EQ(read_file_at(stream, window.data(), window.size(), 150000), window.size());
  EXPECT_TRUE(std::equal(window.begin(), window.end(), bytes.begin() + 150000));
  // A positioned read exactly at the end returns 0 bytes. Unlike scratch_file_read_at, this call
  // returns a count, so the end of the file shows as a short one.
  EXPECT_EQ(read_file_at(stream, window.data(), window.size(), bytes.size()), 0u);
  // The stream reads on from where it was, also past its buffer.
  Bytes rest(bytes.size() - 10);
  ASSERT_EQ(std::fread(rest.data(), 1, rest.size(), stream), rest.size());
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), bytes.begin() + 10));

  // The fread above took all that was left, so this seek goes back from the very end of the file.
  ASSERT_TRUE(seek_stream(stream, 100));
  EXPECT_EQ(std::fgetc(stream), bytes[100]);
  std::fclose(stream);
}

TEST(Names, MissingInputHasTheSystemsReason) {
  Folder folder;
  EXPECT_EQ(open_for_reading(folder.name("missing.gif").c_str()), nullptr);
  // The text is fetched right after the failing call and kept, before another call can replace the
  // error.
  const std::string reason = last_error_text();
  ASSERT_FALSE(reason.empty());
  // Messages from Win32's FormatMessage usually end in a period and a line break. The module's
  // text must have neither, whichever system it runs on.
  EXPECT_NE(reason.back(), '\n');
  EXPECT_NE(reason.back(), '.');
}

TEST(Names, IsFolderTellsFoldersFromFilesAndMissingNames) {
  Folder folder;
  EXPECT_TRUE(is_folder(folder.name("").c_str()));
  const std::string file = folder.name("plain.gif");
  // The unnamed stream is destroyed at the end of this statement, so the file is written and
  // closed before is_folder looks at it.
  std::ofstream(utf8_path(file)) << "x";
  EXPECT_FALSE(is_folder(file.c_str()));
  // An existing file is no error to the system, so the reason must be supplied by the module, in
  // the words strerror has for ENOTDIR.
  EXPECT_EQ(last_error_text(), std::strerror(ENOTDIR));
  EXPECT_FALSE(is_folder(folder.name("missing").c_str()));
  EXPECT_FALSE(last_error_text().empty());
}

// Every call that takes a name, on one name: written, committed, read back, identified, listed.
void exercise_name(const Folder& folder, const std::string& name) {
  const Bytes bytes = every_byte(600);
  // The commit comes first because the later calls need a file under the name. A failed assertion
  // in here returns to the test, which then carries on.
  ASSERT_TRUE(write_output(name, bytes, true)) << last_error_text();
  EXPECT_EQ(read_through_platform(name), bytes);
  FileIdentity by_name;
  ASSERT_TRUE(identity_of_name(name.c_str(), by_name)) << last_error_text();
  std::FILE* stream = open_for_reading(name.c_str());
  ASSERT_NE(stream, nullptr);
  FileIdentity by_stream;
  ASSERT_TRUE(identity_of_stream(stream, by_stream));
  std::fclose(stream);
  EXPECT_TRUE(same_file(by_name, by_stream));
  // Discarding a second output leaves the first as it was.
  ASSERT_TRUE(write_output(name, Bytes(10, 'x'), false));
  EXPECT_EQ(read_through_platform(name), bytes);
  static_cast<void>(folder);
}

TEST(Names, NonAsciiLettersAreKeptAsTyped) {
  Folder folder;
  // The literal is split after \x9F because a hex escape takes in every hex digit that follows:
  // with the letter e next to it, the compiler would read \x9Fe as one value too large for a char.
  const std::string file =
      "Gr\xC3\xBC\xC3\x9F"
      "e-\xC3\x85\xC3\xB8-\xCE\xB1\xCE\xB2-\xE6\x97\xA5\xE6\x9C\xAC.gif";
  exercise_name(folder, folder.name(file));
  // The folder holds the name in the same letters, not in a code page's stand-ins.
  EXPECT_EQ(folder.entries(), std::vector<std::string>{file});

  const NativeFile canvas = scratch_file_create(folder.name("\xC3\x84rger"));
  EXPECT_EQ(canvas, kNoFile) << "a folder that does not exist";
  // The folder is made through std::filesystem, so the name on disk does not depend on the module.
  // If the module took the bytes in a code page, it would look for a differently spelled folder
  // and fail.
  fs::create_directory(utf8_path(folder.name("\xC3\x84rger")));
  const NativeFile in_folder = scratch_file_create(folder.name("\xC3\x84rger"));
  ASSERT_NE(in_folder, kNoFile) << last_error_text();
  scratch_file_close(in_folder);
}

TEST(Names, PathsLongerThanTheClassicLimit) {
  Folder folder;
  fs::path deep = folder.path();
  // Six names of 60 letters with their separators add 366 characters to the temporary folder's
  // path. The path alone thus exceeds 260, while each single name stays well below the usual limit
  // of 255.
  for (int level = 0; level < 6; ++level) deep /= std::string(60, static_cast<char>('a' + level));
  fs::create_directories(deep);
  const std::string deep_name = utf8_of(deep);
  ASSERT_GT(deep_name.size(), 360u);
  // On Windows the path so far has backslashes, so this name mixes both separators, and a long
  // name has to work in that form too.
  exercise_name(folder, deep_name + "/picture.gif");

  const NativeFile canvas = scratch_file_create(deep_name);
  ASSERT_NE(canvas, kNoFile) << last_error_text();
  const std::uint8_t byte = 9;
  EXPECT_TRUE(scratch_file_append(canvas, &byte, 1));
  // Closed before the test ends, so that no open file stands in the way when the folder's
  // destructor removes the tree.
  scratch_file_close(canvas);
}

}  // namespace
}  // namespace talvinor::platform
