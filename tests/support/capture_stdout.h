// Captures what the code under test prints to standard output, byte for byte.
#pragma once

#include <string>

namespace talvinor::test {

class CaptureStdout {
 public:
  CaptureStdout();
  ~CaptureStdout();
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;

  // What was printed since construction (or the last call); capturing goes on.
  std::string take();

 private:
  int saved_fd_;
  int file_fd_;
  long read_at_ = 0;
};

}  // namespace talvinor::test
