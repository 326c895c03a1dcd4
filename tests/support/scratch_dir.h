// A fresh temporary directory that a test works in, so that what a run leaves behind can be seen
// on its own. It is removed, with everything in it, at destruction.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

namespace talvinor::test {

class ScratchDir {
 public:
  // kEnter makes it the working directory until destruction; tests that run the program as a child
  // process, or work from several threads, stay where they are.
  enum Mode { kEnter, kStay };

  explicit ScratchDir(Mode mode = kEnter);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted: what a run left behind.
  std::vector<std::string> entries() const;
  bool has(const std::string& name) const { return file_exists(file(name)); }

 private:
  std::string path_;
  std::string previous_;
};

// The names in a folder, sorted.
std::vector<std::string> entries_of(const std::string& folder);

}  // namespace talvinor::test
