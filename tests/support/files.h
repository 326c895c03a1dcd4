// Whole files read and written by tests, byte for byte.
#pragma once

#include <string>

#include "support/gif_bytes.h"

namespace talvinor::test {

// Throws std::runtime_error when the file cannot be written whole.
void write_file(const std::string& path, const Bytes& bytes);
// The file's bytes; empty when it cannot be read.
Bytes read_file(const std::string& path);
// True for anything of that name, a dangling symbolic link included.
bool file_exists(const std::string& path);

}  // namespace talvinor::test
