#include "gif/gif_file.h"

#include <cstdlib>
#include <new>

#include "platform/platform.h"

namespace talvinor {
namespace {

GifAllocator g_allocator{std::malloc, std::free};

// Allocates the record and its tables, then attaches the stream's buffer: the order a failure
// test counts on. Closes the stream when anything is refused. kZeroed: the tables start as zeros;
// else they are left as allocated, untouched, for a user that sets what it reads.
template <typename Record, typename Tables, bool kZeroed, std::size_t kBufferBytes>
Record* open_record(std::FILE* stream) {
  void* memory = g_allocator.allocate(sizeof(Record));
  if (memory == nullptr) {
    std::fclose(stream);
    return nullptr;
  }
  auto* file = new (memory) Record{};
  void* tables = g_allocator.allocate(sizeof(Tables));
  auto* buffer =
      tables == nullptr ? nullptr : static_cast<std::uint8_t*>(g_allocator.allocate(kBufferBytes));
  if (buffer == nullptr ||
      std::setvbuf(stream, reinterpret_cast<char*>(buffer), _IOFBF, kBufferBytes) != 0) {
    std::fclose(stream);
    g_allocator.release(buffer);
    g_allocator.release(tables);
    g_allocator.release(memory);
    return nullptr;
  }
  if constexpr (kZeroed) {
    file->tables = new (tables) Tables{};
  } else {
    file->tables = new (tables) Tables;
  }
  file->io_buffer = buffer;
  file->stream = stream;
  return file;
}

template <typename Record>
int close_record(Record* file) {
  const int result = std::fclose(file->stream) == 0 ? 0 : -1;
  g_allocator.release(file->io_buffer);
  g_allocator.release(file->tables);
  g_allocator.release(file);
  return result;
}

}  // namespace

void gif_set_allocator(const GifAllocator& allocator) { g_allocator = allocator; }

void gif_reset_allocator() { g_allocator = GifAllocator{std::malloc, std::free}; }

GifReader* gif_open_reader(std::FILE* stream) {
  return open_record<GifReader, DecodeTables, true, kInputBufferBytes>(stream);
}

GifWriter* gif_open_writer(std::FILE* stream) {
  // The encoder empties its tables before it first reads them, and compact mode never touches
  // them: zeroing them here would only bring their pages in.
  return open_record<GifWriter, EncodeTables, false, kStreamBufferBytes>(stream);
}

GifReader* gif_open(const char* name) {
  std::FILE* stream = platform::open_for_reading(name);
  return stream == nullptr ? nullptr : gif_open_reader(stream);
}

int gif_close(GifReader* file) { return close_record(file); }

int gif_close(GifWriter* file) {
  const bool trailer = std::fputc(kTrailer, file->stream) == kTrailer;
  return close_record(file) == 0 && trailer ? 0 : -1;
}

void gif_discard(GifWriter* file) { static_cast<void>(close_record(file)); }

}  // namespace talvinor
