// The Win32 side of the platform module: wide-character calls for every name, handles opened with
// full sharing (as POSIX files behave), the canvas and the unfinished output marked for deletion
// when their last handle closes, and a console control handler for Ctrl-C, Ctrl-Break and the
// console's close button.
#include "platform/platform.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>

namespace talvinor::platform {
namespace {

// The code of the last Win32 call that failed here. A failure recorded here clears errno, so that a
// C runtime call failing afterwards (a write to the output stream) is the one that is reported.
DWORD g_win32_error = 0;

void record_failure() {
  g_win32_error = GetLastError();
  errno = 0;
}

std::wstring widen(const char* utf8) {
  const int length = static_cast<int>(std::strlen(utf8));
  if (length == 0) return {};
  const int wide_length = MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, length, wide.data(), wide_length);
  return wide;
}

std::string narrow(const wchar_t* wide) {
  const int length = static_cast<int>(std::wcslen(wide));
  if (length == 0) return {};
  const int utf8_length =
      WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(utf8_length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), utf8_length, nullptr, nullptr);
  return utf8;
}

// The name as the wide-character calls take it. A name whose full path reaches the classic limit
// (MAX_PATH, less room for a file in a folder) is made absolute and given the \\?\ prefix, which
// lifts the limit; shorter names are passed as typed, so device names and relative names keep
// their usual meaning.
std::wstring native_name(const char* utf8) {
  std::wstring wide = widen(utf8);
  constexpr std::size_t kClassicLimit = MAX_PATH - 12;
  if (wide.empty() || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0 || needed < kClassicLimit) return wide;
  std::wstring full(needed, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return wide;
  full.resize(got);
  if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device: no prefix applies
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The folder part of a name, with its last separator ("" for a bare name in the current folder).
std::string folder_of(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) return name.substr(0, slash + 1);
  if (name.size() >= 2 && name[1] == ':')
    return name.substr(0, 2);  // "C:name": that drive's folder
  return {};
}

// A name no other file in folder has yet: the process id and a count keep this run's names apart
// from one another and from other runs', and the tick count from a process that had the same id.
std::string unique_name(const std::string& folder, const char* stem, const char* suffix) {
  static unsigned count = 0;
  char tail[80];
  std::snprintf(tail, sizeof tail, "%s%lx-%lx-%u%s", stem, GetCurrentProcessId(),
                static_cast<unsigned long>(GetTickCount()), ++count, suffix);
  std::string name = folder;
  if (!name.empty() && name.back() != '/' && name.back() != '\\' && name.back() != ':') {
    name += '\\';
  }
  return name + tail;
}

// FileDispositionInfoEx, which the MinGW-w64 headers do not name.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Marks an open file to go when its last handle closes, however the process ends.
bool set_delete_on_close(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

std::FILE* stream_of(HANDLE handle, int flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) _close(fd);
  return stream;
}

bool identity_of_handle(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) {
    record_failure();
    return false;
  }
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

// The outputs that still have their temporary names, for the console control handler to remove. The
// lock keeps the handler from removing a name while the run is giving that file its real name.
SRWLOCK g_pending_lock = SRWLOCK_INIT;
PendingOutput* g_pending = nullptr;
bool g_interrupted = false;

void remove_pending_outputs();

// STATUS_CONTROL_C_EXIT, the exit code of a console program ended by Ctrl-C or Ctrl-Break.
constexpr UINT kInterruptedStatus = 0xC000013A;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      remove_pending_outputs();
      // Ended at once with the status the system's own handler gives, without the C runtime's
      // exit, which could wait for a stream lock that the interrupted thread holds. The canvas
      // file is delete-on-close: ending the process closes it.
      TerminateProcess(GetCurrentProcess(), kInterruptedStatus);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      remove_pending_outputs();
      return FALSE;  // the system ends the process
    default:
      return FALSE;
  }
}

}  // namespace

struct PendingOutput {
  std::FILE* stream = nullptr;
  // A second handle of the temporary file, kept after its user closes the stream: the file is
  // delete-on-close until the commit, and must outlive the stream to be given its name.
  HANDLE kept = INVALID_HANDLE_VALUE;
  std::wstring temporary;  // empty when written in place
  std::wstring name;
  PendingOutput* next_pending = nullptr;
};

namespace {

void remove_pending_outputs() {
  AcquireSRWLockExclusive(&g_pending_lock);
  g_interrupted = true;
  for (PendingOutput* output = g_pending; output != nullptr; output = output->next_pending) {
    static_cast<void>(DeleteFileW(output->temporary.c_str()));
  }
  g_pending = nullptr;
  ReleaseSRWLockExclusive(&g_pending_lock);
}

// Called with the lock held.
void forget_pending(PendingOutput* gone) {
  for (PendingOutput** link = &g_pending; *link != nullptr; link = &(*link)->next_pending) {
    if (*link == gone) {
      *link = gone->next_pending;
      return;
    }
  }
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr && count == argc) {
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide[i]));
  } else {
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  }
  if (wide != nullptr) LocalFree(wide);
  return arguments;
}

std::string last_error_text() {
  if (errno != 0 || g_win32_error == 0) return std::strerror(errno);
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, g_win32_error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string words = length != 0 && text != nullptr
                          ? std::string(text, length)
                          : "Windows error " + std::to_string(g_win32_error);
  if (text != nullptr) LocalFree(text);
  // The system's sentences end in a full stop and CR LF; the message they go into does not.
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) {
    words.pop_back();
  }
  if (!words.empty() && words.back() == '.') words.pop_back();
  return words;
}

void share_one_heap() {}

void install_interrupt_handlers() {
  // No dialog box for a drive that is not ready: a console run fails with its message instead.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

std::FILE* binary_stdin() {
  static_cast<void>(_setmode(_fileno(stdin), _O_BINARY));
  return stdin;
}

std::FILE* binary_stdout() {
  std::fflush(stdout);
  static_cast<void>(_setmode(_fileno(stdout), _O_BINARY));
  return stdout;
}

std::FILE* open_for_reading(const char* name) {
  const HANDLE handle =
      CreateFileW(native_name(name).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    record_failure();
    return nullptr;
  }
  return stream_of(handle, _O_RDONLY | _O_BINARY, "rb");
}

bool file_exists(const char* name) {
  return GetFileAttributesW(native_name(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_folder(const char* name) {
  const DWORD attributes = GetFileAttributesW(native_name(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    record_failure();
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  errno = ENOTDIR;
  return false;
}

bool identity_of_stream(std::FILE* stream, FileIdentity& identity) {
  const std::intptr_t handle = _get_osfhandle(_fileno(stream));
  if (handle == -1) return false;
  return identity_of_handle(reinterpret_cast<HANDLE>(handle), identity);
}

bool stream_offset(std::FILE* stream, std::uint64_t& offset) {
  const __int64 at = _ftelli64(stream);
  if (at < 0) return false;
  offset = static_cast<std::uint64_t>(at);
  return true;
}

bool seek_stream(std::FILE* stream, std::uint64_t offset) {
  return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool truncate_stream(std::FILE* stream, std::uint64_t offset) {
  return std::fflush(stream) == 0 &&
         _chsize_s(_fileno(stream), static_cast<__int64>(offset)) == 0 &&
         seek_stream(stream, offset);
}

std::size_t read_file_at(std::FILE* stream, void* bytes, std::size_t count, std::uint64_t offset) {
  const std::intptr_t native = _get_osfhandle(_fileno(stream));
  if (native == -1) return 0;
  const auto handle = reinterpret_cast<HANDLE>(native);
  // A positioned read moves the file pointer of a handle opened for synchronous use, and the
  // stream reads on from there: it is put back.
  LARGE_INTEGER was{};
  if (SetFilePointerEx(handle, LARGE_INTEGER{}, &was, FILE_CURRENT) == 0) return 0;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const auto part =
      static_cast<DWORD>(count < (std::size_t{1} << 30) ? count : std::size_t{1} << 30);
  const bool read = ReadFile(handle, bytes, part, &got, &at) != 0;
  SetFilePointerEx(handle, was, nullptr, FILE_BEGIN);
  return read ? got : 0;
}

bool is_regular_file(std::FILE* stream) {
  const std::intptr_t handle = _get_osfhandle(_fileno(stream));
  if (handle == -1 || GetFileType(reinterpret_cast<HANDLE>(handle)) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool identity_of_name(const char* name, FileIdentity& identity) {
  // No access asked for, only the file's information; a folder opens too.
  const HANDLE handle = CreateFileW(native_name(name).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    record_failure();
    return false;
  }
  const bool known = identity_of_handle(handle, identity);
  CloseHandle(handle);
  return known;
}

PendingOutput* output_open(const char* name) {
  auto* output = new PendingOutput;
  output->name = native_name(name);

  // What the name is now: nothing yet, a regular file (both written under a temporary name), a
  // folder (refused, as opening it for writing would be), or a device, pipe or link (in place).
  bool in_place = false;
  const HANDLE existing =
      CreateFileW(output->name.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD type = GetFileType(existing);
    const bool described = type == FILE_TYPE_DISK && GetFileInformationByHandle(existing, &info);
    CloseHandle(existing);
    // Opening a folder or a read-only file for writing fails; so does this, before any work.
    if (described &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      record_failure();
      delete output;
      return nullptr;
    }
    in_place = !described || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  } else {
    const DWORD why = GetLastError();
    if (why != ERROR_FILE_NOT_FOUND) {
      SetLastError(why);
      record_failure();
      delete output;
      return nullptr;
    }
  }

  if (in_place) {
    output->stream = _wfopen(output->name.c_str(), L"wb");
    if (output->stream == nullptr) {
      delete output;
      return nullptr;
    }
    return output;
  }

  const std::string folder = folder_of(name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring temporary = native_name(unique_name(folder, "talvinor-", ".tmp").c_str());
    const HANDLE handle =
        CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      record_failure();
      delete output;
      return nullptr;
    }
    // Until the commit, the file goes with its last handle, whatever ends the process.
    HANDLE kept = INVALID_HANDLE_VALUE;
    if (!set_delete_on_close(handle, true) ||
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &kept, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0) {
      record_failure();
      CloseHandle(handle);
      static_cast<void>(DeleteFileW(temporary.c_str()));
      delete output;
      return nullptr;
    }
    output->kept = kept;
    output->temporary = temporary;
    AcquireSRWLockExclusive(&g_pending_lock);
    output->next_pending = g_pending;
    g_pending = output;
    ReleaseSRWLockExclusive(&g_pending_lock);
    output->stream = stream_of(handle, _O_WRONLY | _O_BINARY, "wb");
    if (output->stream == nullptr) {
      output_discard(output);
      return nullptr;
    }
    return output;
  }
  SetLastError(ERROR_FILE_EXISTS);
  record_failure();
  delete output;
  return nullptr;
}

PendingOutput* output_to_stdout() {
  auto* output = new PendingOutput;
  output->stream = binary_stdout();
  return output;
}

std::FILE* output_stream(PendingOutput* output) { return output->stream; }

int output_commit(PendingOutput* output) {
  if (output->temporary.empty()) {  // written in place, or standard output
    delete output;
    return 0;
  }
  AcquireSRWLockExclusive(&g_pending_lock);
  // After an interrupt the handler has removed the file, and the process is ending.
  bool named = !g_interrupted && set_delete_on_close(output->kept, false);
  if (!named) record_failure();
  CloseHandle(output->kept);
  output->kept = INVALID_HANDLE_VALUE;
  if (named && MoveFileExW(output->temporary.c_str(), output->name.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    record_failure();
    named = false;
  }
  if (!named) static_cast<void>(DeleteFileW(output->temporary.c_str()));
  forget_pending(output);
  ReleaseSRWLockExclusive(&g_pending_lock);
  delete output;
  return named ? 0 : -1;
}

void output_discard(PendingOutput* output) {
  if (!output->temporary.empty()) {
    AcquireSRWLockExclusive(&g_pending_lock);
    // Delete-on-close: the file goes with its last handle; the name too, should a stream of it
    // still be open.
    if (output->kept != INVALID_HANDLE_VALUE) CloseHandle(output->kept);
    static_cast<void>(DeleteFileW(output->temporary.c_str()));
    forget_pending(output);
    ReleaseSRWLockExclusive(&g_pending_lock);
  }
  delete output;
}

NativeFile scratch_file_create(const std::string& folder) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = native_name(unique_name(folder, "TALVINOR-", ".TMP").c_str());
    // Delete-on-close: the name goes with the last handle, which the system closes however the
    // process ends. No sharing: no other program opens the canvas while it is in use.
    const HANDLE handle =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      // Where the system deletes with POSIX semantics (Windows 10 and later on NTFS), the name
      // goes at once and the open handle keeps the data; elsewhere the name stays until the close.
      FILE_DISPOSITION_INFO_EX unnamed{};
      unnamed.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
      static_cast<void>(
          SetFileInformationByHandle(handle, kFileDispositionInfoEx, &unnamed, sizeof unnamed));
      return reinterpret_cast<NativeFile>(handle);
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  record_failure();
  return kNoFile;
}

void scratch_file_close(NativeFile file) {
  if (file != kNoFile) CloseHandle(reinterpret_cast<HANDLE>(file));
}

namespace {

// One positioned transfer of at most a gigabyte at a time; `to_end` writes at the file's end.
template <typename Transfer>
bool transfer_all(Transfer transfer, std::size_t count, std::uint64_t offset, bool to_end) {
  constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
  std::size_t done = 0;
  while (done < count) {
    const auto part = static_cast<DWORD>(count - done < kMostAtOnce ? count - done : kMostAtOnce);
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    at.Offset = to_end ? 0xFFFFFFFFu : static_cast<DWORD>(position);
    at.OffsetHigh = to_end ? 0xFFFFFFFFu : static_cast<DWORD>(position >> 32);
    DWORD moved = 0;
    if (!transfer(done, part, &moved, &at)) {
      record_failure();
      return false;
    }
    if (moved == 0) return false;
    done += moved;
  }
  return true;
}

}  // namespace

bool scratch_file_append(NativeFile file, const void* bytes, std::size_t count) {
  const auto handle = reinterpret_cast<HANDLE>(file);
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  return transfer_all(
      [&](std::size_t done, DWORD part, DWORD* moved, OVERLAPPED* at) {
        return WriteFile(handle, from + done, part, moved, at) != 0;
      },
      count, 0, true);
}

bool scratch_file_append_repeated(NativeFile file, const void* block, std::size_t block_bytes,
                                  std::size_t count) {
  for (std::size_t done = 0; done < count; done += block_bytes) {
    const std::size_t piece = count - done < block_bytes ? count - done : block_bytes;
    if (!scratch_file_append(file, block, piece)) return false;
  }
  return true;
}

bool scratch_file_read_at(NativeFile file, void* bytes, std::size_t count, std::uint64_t offset) {
  const auto handle = reinterpret_cast<HANDLE>(file);
  auto* to = static_cast<std::uint8_t*>(bytes);
  return transfer_all(
      [&](std::size_t done, DWORD part, DWORD* moved, OVERLAPPED* at) {
        return ReadFile(handle, to + done, part, moved, at) != 0;
      },
      count, offset, false);
}

bool scratch_file_write_at(NativeFile file, const void* bytes, std::size_t count,
                           std::uint64_t offset) {
  const auto handle = reinterpret_cast<HANDLE>(file);
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  return transfer_all(
      [&](std::size_t done, DWORD part, DWORD* moved, OVERLAPPED* at) {
        return WriteFile(handle, from + done, part, moved, at) != 0;
      },
      count, offset, false);
}

}  // namespace talvinor::platform
