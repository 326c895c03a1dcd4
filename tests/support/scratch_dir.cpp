#include "support/scratch_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace talvinor::test {

ScratchDir::ScratchDir(Mode mode) {
  // temp_directory_path() honours TMPDIR (TEMP on Windows). A name is taken only by the call that
  // creates its directory, so runs of the tests at once never share one.
  static std::mt19937_64 names{std::random_device{}()};
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  for (int attempt = 0; path_.empty(); ++attempt) {
    if (attempt == 100) throw std::runtime_error("cannot make a scratch directory");
    const std::filesystem::path candidate = temp / ("talvinor-test-" + std::to_string(names()));
    std::error_code failed;
    if (std::filesystem::create_directory(candidate, failed)) path_ = candidate.string();
  }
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

std::vector<std::string> ScratchDir::entries() const { return entries_of(path_); }

std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace talvinor::test
