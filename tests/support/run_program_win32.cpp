// The Windows side of the runs of the real program: CreateProcessW with standard output in a file
// and standard input on NUL. The program prints in text mode, so what it printed is given back as
// the designed text (console_text.h); raw_out keeps the bytes as they came.
#include <windows.h>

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

pid_t start_program(const std::string& directory, const std::vector<std::string>& args,
                    const std::string& out_file, const RunOptions& options) {
  const std::wstring program = widen(TALVINOR_PROGRAM);
  std::wstring line;
  append_quoted(line, program);
  for (const std::string& arg : args) append_quoted(line, widen(arg));

  const HANDLE out = inheritable(widen(out_file), GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE nothing = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  if (out == INVALID_HANDLE_VALUE || nothing == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open the child's standard handles");
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = out;
  startup.hStdError = options.closed_stdout ? nothing : GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // Its own process group, so that a test can send it Ctrl-Break and no one else.
  const BOOL started =
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                     nullptr, widen(directory).c_str(), &startup, &process);
  CloseHandle(out);
  CloseHandle(nothing);
  if (started == 0) throw std::runtime_error("CreateProcessW failed");
  CloseHandle(process.hThread);
  const auto id = static_cast<pid_t>(process.dwProcessId);
  children()[id] = process.hProcess;
  return id;
}

RunResult finish_program(pid_t child, const std::string& out_file) {
  const auto found = children().find(child);
  if (found == children().end()) throw std::runtime_error("not a child of start_program");
  const HANDLE process = found->second;
  children().erase(found);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  RunResult result;
  result.status = static_cast<int>(code);
  const Bytes out = read_file(out_file);
  result.raw_out.assign(out.begin(), out.end());
  result.out = from_console_text(result.raw_out);
  return result;
}

RunResult run_program(const std::string& directory, const std::vector<std::string>& args,
                      const RunOptions& options) {
  const std::string out_file = directory + ".stdout";
  const RunResult result =
      finish_program(start_program(directory, args, out_file, options), out_file);
  DeleteFileW(widen(out_file).c_str());
  return result;
}

RunResult convert(const std::string& directory, const std::string& in, const std::string& out) {
  return run_program(directory, {in, out});
}

}  // namespace talvinor::test
