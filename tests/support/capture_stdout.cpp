/*
 * Points the standard output descriptor at an already unlinked temporary file until destruction,
 * and reads back from it what has been printed.
 */
#include "support/capture_stdout.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace talvinor::test {

CaptureStdout::CaptureStdout() {
  // Text buffered earlier still belongs to the real output.
  std::fflush(stdout);
  char name[] = "/tmp/talvinor-stdout-XXXXXX";
  file_fd_ = mkstemp(name);
  if (file_fd_ < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  saved_fd_ = dup(STDOUT_FILENO);
  dup2(file_fd_, STDOUT_FILENO);
}

CaptureStdout::~CaptureStdout() {
  std::fflush(stdout);
  dup2(saved_fd_, STDOUT_FILENO);
  close(saved_fd_);
  close(file_fd_);
}

std::string CaptureStdout::take() {
  std::fflush(stdout);
  std::string text;
  char chunk[4096];
  ssize_t got = 0;
  // pread leaves the file offset alone; the duplicated descriptors share it, so a plain read would
  // disturb later printing.
  while ((got = pread(file_fd_, chunk, sizeof chunk, read_at_)) > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
    read_at_ += got;
  }
  return text;
}

}  // namespace talvinor::test
