// The operating system's services, in one place: files by name, the canvas file, the output that
// takes its name only when complete, file identity, interrupts, and the program's arguments. One
// implementation per system (platform_posix.cpp, platform_win32.cpp); nothing else includes a
// system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace talvinor::platform {

// The program's arguments as UTF-8, whatever the console's code page.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The system's words for the last failure of a call made here ("Permission denied").
std::string last_error_text();

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT (on Windows: Ctrl-C, Ctrl-Break and closing the
// console) remove what the run has made and not yet given a name, then end the process as the
// signal would have. A write past a file-size limit or to a pipe whose reader has gone becomes a
// failed write.
void install_interrupt_handlers();

// Keeps the allocations of every thread in the process's one heap. Otherwise glibc gives each new
// thread that allocates or frees a heap of its own, made by reserving 128 MiB and trimming it,
// which the encoder's thread would pay for as it starts; the second threads allocate little.
void share_one_heap();

// Standard input and output switched to binary, for a GIF that arrives or leaves through a pipe.
std::FILE* binary_stdin();
std::FILE* binary_stdout();

// One byte from a stream that only this thread reads: the block walk and the code reader take
// bytes one at a time, where the stream's lock would cost more than the byte.
inline int read_byte(std::FILE* stream) {
#if defined(_WIN32)
  return _getc_nolock(stream);
#else
  return getc_unlocked(stream);
#endif
}

// Opens a file by name for reading, in binary mode. nullptr on failure.
std::FILE* open_for_reading(const char* name);
bool file_exists(const char* name);
// Whether name is a folder. False otherwise, with last_error_text saying why ("Not a directory"
// for a file).
bool is_folder(const char* name);

// How names are spelled: the characters after which a path's last name begins, and whether two
// names that differ only in the case of ASCII letters name one file.
#if defined(_WIN32)
constexpr const char* kPathSeparators = "/\\:";
constexpr bool kNamesIgnoreCase = true;
#else
constexpr const char* kPathSeparators = "/";
constexpr bool kNamesIgnoreCase = false;
#endif

// A regular file's stream (see is_regular_file) can be read twice. Its position, and moving it;
// false on failure.
bool stream_offset(std::FILE* stream, std::uint64_t& offset);
bool seek_stream(std::FILE* stream, std::uint64_t offset);
// Writes out what a stream has buffered, cuts its file at offset and moves it there: a written
// stream's file then holds the bytes before offset only. False on failure.
bool truncate_stream(std::FILE* stream, std::uint64_t offset);
// Up to count bytes of the stream's file from offset, past what the stream has buffered and
// without moving it: how many were read, 0 at the file's end or on failure.
std::size_t read_file_at(std::FILE* stream, void* bytes, std::size_t count, std::uint64_t offset);

// What makes two open files the same file (device and inode; volume serial and file index).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};
bool identity_of_stream(std::FILE* stream, FileIdentity& identity);
bool identity_of_name(const char* name, FileIdentity& identity);
// Whether an open stream is a plain file on disk, not a pipe, socket, terminal or device.
bool is_regular_file(std::FILE* stream);
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index;
}

// The output. A regular file (or a name that does not exist yet) is written to a new file in the
// same folder that has no name, or a unique temporary one, and only output_commit gives it the
// output's name, replacing any file there in one atomic step and keeping that file's permission
// bits (and its owner and group where this process may give them). A name that is a symbolic link,
// a device, a FIFO or another non-regular file is written in place. output_open fails, as opening
// the name for writing would, for a missing or unwritable folder or a name that is a directory.
//
// The stream belongs to its user, who closes it before output_commit or output_discard.
struct PendingOutput;
PendingOutput* output_open(const char* name);
PendingOutput* output_to_stdout();
std::FILE* output_stream(PendingOutput* output);
// Gives the closed file its name and releases the record. 0, or -1 (with last_error_text) when
// naming failed; the name is then as it was before the run, and nothing is left behind.
int output_commit(PendingOutput* output);
// Removes what was written and releases the record; the name stays as it was before the run.
void output_discard(PendingOutput* output);

// The canvas file: a new file in folder (the current directory when folder is empty) that has no
// name while in use (on Windows: a unique name, deleted with its last handle), so that runs never
// collide on it and nothing is left whatever ends the run. Closing it is the end of it.
using NativeFile = std::intptr_t;
constexpr NativeFile kNoFile = -1;
NativeFile scratch_file_create(const std::string& folder);
void scratch_file_close(NativeFile file);
// Sequential write at the file's end; true when every byte was written.
bool scratch_file_append(NativeFile file, const void* bytes, std::size_t count);
// The same for count bytes made of block_bytes bytes from block over and over, the last copy cut
// short where count ends: many copies in one system call where the system has one for it.
bool scratch_file_append_repeated(NativeFile file, const void* block, std::size_t block_bytes,
                                  std::size_t count);
// Positioned transfers; true when every byte moved.
bool scratch_file_read_at(NativeFile file, void* bytes, std::size_t count, std::uint64_t offset);
bool scratch_file_write_at(NativeFile file, const void* bytes, std::size_t count,
                           std::uint64_t offset);

}  // namespace talvinor::platform
