// The Windows side of the runs of the real program: CreateProcessW with standard output in a file
// and standard input on NUL. The program prints in text mode, so what it printed is given back as
// the designed text (console_text.h); raw_out keeps the bytes as they came.
#include <windows.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "support/console_text.h"
#include "support/files.h"
#include "support/run_program.h"

namespace talvinor::test {
namespace {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

// One argument as the C runtime's command-line parser reads it back.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote, and the quote itself, are escaped; others stand as typed.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

HANDLE inheritable(const std::wstring& name, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::map<pid_t, HANDLE>& children() {
  static std::map<pid_t, HANDLE> running;
  return running;
}

}  // namespace

namespace {

// The child's standard handles for a run, and what to do with them once it has started.
struct Handles {
  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE err = INVALID_HANDLE_VALUE;
  HANDLE feed = INVALID_HANDLE_VALUE;  // the writing end of a standard input pipe

  ~Handles() {
    for (const HANDLE handle : {in, out, err, feed}) {
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
  }
};

pid_t start(const std::string& directory, const std::vector<std::string>& args,
            const Handles& handles) {
  const std::wstring program = widen(TALVINOR_PROGRAM);
  std::wstring line;
  append_quoted(line, program);
  for (const std::string& arg : args) append_quoted(line, widen(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles.in;
  startup.hStdOutput = handles.out;
  startup.hStdError = handles.err;
  PROCESS_INFORMATION process{};
  // Its own process group, so that a console interrupt meant for it reaches no one else.
  const BOOL started =
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                     nullptr, widen(directory).c_str(), &startup, &process);
  if (started == 0) throw std::runtime_error("CreateProcessW failed");
  CloseHandle(process.hThread);
  const auto id = static_cast<pid_t>(process.dwProcessId);
  children()[id] = process.hProcess;
  return id;
}

int wait_for(pid_t child) {
  const auto found = children().find(child);
  if (found == children().end()) throw std::runtime_error("not a child of start_program");
  const HANDLE process = found->second;
  children().erase(found);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<int>(code);
}

std::string contents(const std::string& file) {
  const Bytes bytes = read_file(file);
  return std::string(bytes.begin(), bytes.end());
}

void check(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a standard handle");
}

}  // namespace

pid_t start_program(const std::string& directory, const std::vector<std::string>& args,
                    const std::string& out_file, const RunOptions& options) {
  Handles handles;
  handles.out = inheritable(widen(out_file), GENERIC_WRITE, CREATE_ALWAYS);
  handles.in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  handles.err = inheritable(widen(out_file + ".stderr"), GENERIC_WRITE, CREATE_ALWAYS);
  for (const HANDLE handle : {handles.in, handles.out, handles.err}) check(handle);
  static_cast<void>(options);
  return start(directory, args, handles);
}

RunResult finish_program(pid_t child, const std::string& out_file) {
  RunResult result;
  result.status = wait_for(child);
  result.raw_out = contents(out_file);
  result.out = from_console_text(result.raw_out);
  result.err = from_console_text(contents(out_file + ".stderr"));
  DeleteFileW(widen(out_file + ".stderr").c_str());
  return result;
}

// Standard output and error go to files beside the directory (a pipe is read only by a thread of
// our own, and a Wine service that outlives the program may hold one open); standard input is a
// pipe fed by a thread when the bytes are given.
RunResult run_program(const std::string& directory, const std::vector<std::string>& args,
                      const RunOptions& options) {
  const std::string out_file = directory + ".stdout";
  const std::string err_file = directory + ".stderr";
  Handles handles;
  if (!options.stdout_file.empty()) {
    handles.out = inheritable(widen(options.stdout_file), FILE_APPEND_DATA, OPEN_ALWAYS);
  } else {
    handles.out = inheritable(widen(out_file), GENERIC_WRITE, CREATE_ALWAYS);
  }
  handles.err = inheritable(widen(err_file), GENERIC_WRITE, CREATE_ALWAYS);
  if (options.feed_stdin) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (CreatePipe(&handles.in, &handles.feed, &inherit, 0) == 0) check(INVALID_HANDLE_VALUE);
    SetHandleInformation(handles.feed, HANDLE_FLAG_INHERIT, 0);
  } else if (!options.stdin_file.empty()) {
    handles.in = inheritable(widen(options.stdin_file), GENERIC_READ, OPEN_EXISTING);
  } else {
    handles.in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  }
  for (const HANDLE handle : {handles.in, handles.out, handles.err}) check(handle);
  const pid_t child = start(directory, args, handles);
  if (options.feed_stdin) {
    // Written whole, then closed, so the program reads the end of its input; a program that stops
    // reading early makes the write fail, which ends the feed.
    CloseHandle(handles.in);
    handles.in = INVALID_HANDLE_VALUE;
    const std::string& bytes = options.stdin_bytes;
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD wrote = 0;
      const auto part = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 16));
      if (WriteFile(handles.feed, bytes.data() + done, part, &wrote, nullptr) == 0) break;
      done += wrote;
    }
    CloseHandle(handles.feed);
    handles.feed = INVALID_HANDLE_VALUE;
  }
  RunResult result;
  result.status = wait_for(child);
  if (options.stdout_file.empty()) result.raw_out = contents(out_file);
  result.out = from_console_text(result.raw_out);
  result.err = from_console_text(contents(err_file));
  DeleteFileW(widen(out_file).c_str());
  DeleteFileW(widen(err_file).c_str());
  return result;
}

RunResult convert(const std::string& directory, const std::string& in, const std::string& out) {
  return run_program(directory, {in, out});
}

}  // namespace talvinor::test
