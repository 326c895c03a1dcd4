// The Windows side of CaptureStdout: standard output goes to a delete-on-close file, read back
// with positioned reads. The C runtime writes it in text mode, as on the console, so what is
// taken is given back as the designed text (console_text.h).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "support/capture_stdout.h"
#include "support/console_text.h"

namespace talvinor::test {

CaptureStdout::CaptureStdout() {
  std::fflush(stdout);
  const std::wstring name = (std::filesystem::temp_directory_path() /
                             ("talvinor-stdout-" + std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(GetTickCount64()) + "-" +
                              std::to_string(reinterpret_cast<std::uintptr_t>(this))))
                                .wstring();
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make the capture file");
  // In text mode, as standard output is on the console.
  file_fd_ = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDWR | _O_TEXT);
  saved_fd_ = _dup(_fileno(stdout));
  _dup2(file_fd_, _fileno(stdout));
}

CaptureStdout::~CaptureStdout() {
  std::fflush(stdout);
  _dup2(saved_fd_, _fileno(stdout));
  _close(saved_fd_);
  _close(file_fd_);
}

std::string CaptureStdout::take() {
  std::fflush(stdout);
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(file_fd_));
  std::string printed;
  char chunk[4096];
  for (;;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(read_at_);
    DWORD got = 0;
    if (ReadFile(file, chunk, sizeof chunk, &got, &at) == 0 || got == 0) break;
    printed.append(chunk, got);
    read_at_ += static_cast<long>(got);
  }
  return from_console_text(printed);
}

}  // namespace talvinor::test
