#include "support/scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace talvinor::test {

ScratchDir::ScratchDir(Mode mode) {
  // temp_directory_path() honours TMPDIR.
  std::string pattern = (std::filesystem::temp_directory_path() / "talvinor-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (mode == kEnter) {
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace talvinor::test
