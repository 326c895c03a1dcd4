// A fresh temporary directory that a test works in: the canvas file has a fixed name, so tests
// never share a working directory.
#pragma once

#include <string>
#include <vector>

namespace talvinor::test {

class ScratchDir {
 public:
  // Makes the directory and, when enter is true, makes it the working directory until destruction.
  explicit ScratchDir(bool enter = true);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted: what a run left behind.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
  std::string previous_;
};

bool file_exists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> entries_of(const std::string& folder);

}  // namespace talvinor::test
