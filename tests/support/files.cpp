/*
 * Moves whole files through binary streams, so no byte is translated.
 */
#include "support/files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace talvinor::test {

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes, so the check below also catches errors that show up only then.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file and an empty one look alike to the caller.
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  std::error_code unknown;
  // Does not follow links; a failed lookup counts as absent.
  return std::filesystem::exists(std::filesystem::symlink_status(path, unknown));
}

}  // namespace talvinor::test
