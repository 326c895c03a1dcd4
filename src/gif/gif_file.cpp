#include "gif/gif_file.h"

#include <cstdlib>
#include <new>

#include "common/work_tables.h"

namespace talvinor {
namespace {

constexpr std::uint8_t kTrailer = 0x3B;

GifAllocator g_allocator{std::malloc, std::free};

}  // namespace

void gif_set_allocator(const GifAllocator& allocator) { g_allocator = allocator; }

void gif_reset_allocator() { g_allocator = GifAllocator{std::malloc, std::free}; }

GifFile* gif_file_new(std::int16_t writing) {
  void* record = g_allocator.allocate(sizeof(GifFile));
  if (record == nullptr) return nullptr;
  auto* file = new (record) GifFile{};
  file->writing = writing;
  file->tables = g_allocator.allocate(writing != 0 ? sizeof(EncodeTables) : sizeof(DecodeTables));
  if (file->tables == nullptr) {
    g_allocator.release(record);
    return nullptr;
  }
  return file;
}

void gif_file_free(GifFile* file) {
  g_allocator.release(file->tables);
  g_allocator.release(file);
}

GifFile* gif_open(const char* name, const char* mode) {
  char direction = mode[0];
  if (direction >= 'a' && direction <= 'z') direction = static_cast<char>(direction - 'a' + 'A');
  const std::int16_t writing = direction == 'W' ? 1 : 0;

  GifFile* file = gif_file_new(writing);
  if (file == nullptr) return nullptr;  // no file touched yet

  std::FILE* stream = std::fopen(name, writing != 0 ? "wb" : "rb");
  if (stream == nullptr) {
    gif_file_free(file);
    return nullptr;
  }
  auto* buffer = static_cast<std::uint8_t*>(g_allocator.allocate(kStreamBufferBytes));
  if (buffer == nullptr) {
    std::fclose(stream);
    gif_file_free(file);
    return nullptr;
  }
  if (std::setvbuf(stream, reinterpret_cast<char*>(buffer), _IOFBF, kStreamBufferBytes) != 0) {
    g_allocator.release(buffer);
    std::fclose(stream);
    gif_file_free(file);
    return nullptr;
  }
  file->io_buffer = buffer;
  file->stream = stream;
  return file;
}

int gif_close(GifFile* file) {
  if (file->writing != 0) {
    static_cast<void>(std::fputc(kTrailer, file->stream));  // a lost trailer shows in the close
  }
  const int result = std::fclose(file->stream) == 0 ? 0 : -1;
  g_allocator.release(file->io_buffer);
  gif_file_free(file);
  return result;
}

void gif_discard(GifFile* file) {
  static_cast<void>(std::fclose(file->stream));
  g_allocator.release(file->io_buffer);
  gif_file_free(file);
}

}  // namespace talvinor
