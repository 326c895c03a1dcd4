// The browser's side of the platform module, for the page's WebAssembly build. The program runs in
// a Web Worker: the input and the output are files of the module's in-memory file system, which
// the worker fills before a run and empties after it, and nothing else shares that file system.
// There are no signals (cancelling ends the whole worker) and no second thread.
//
// The canvas file is kept apart from that file system, in a store of fixed-size chunks on the
// worker's JavaScript side: the file system holds each file in one array that it grows by copying
// it whole into a larger one, an eighth larger each time, so a 16000 x 12000 canvas would be
// copied some forty times and need twice its size at its end. The chunks are never copied, the
// canvas stays out of the module's own heap (which keeps the few MiB a run needs), a chunk that
// only zeros were written to is never made (the canvas of a sparse screen costs what its images
// paint), and a canvas the browser cannot give memory for fails as a full disk does.
#include <emscripten.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

// The chunk store, on the JavaScript side. Offsets pass as doubles, which hold every offset of a
// 65535 x 65535 canvas exactly. Each call gives 1 on success and 0 when the browser refused the
// memory.
// clang-format off
EM_JS(int, talvinor_store_create, (), {
  const store = Module.talvinorCanvasStore || (Module.talvinorCanvasStore = {next: 1, files: {}});
  const id = store.next++;
  store.files[id] = {chunks: [], size: 0};
  return id;
});

EM_JS(void, talvinor_store_close, (int id), {
  delete Module.talvinorCanvasStore.files[id];
});

EM_JS(int, talvinor_store_transfer,
      (int id, int to_store, int zeros, int address, int count, double offset), {
  const file = Module.talvinorCanvasStore.files[id];
  const kChunk = 1 << 24;
  const bytes = address >>> 0;
  let done = 0;
  try {
    while (done < count) {
      const at = offset + done;
      const index = Math.floor(at / kChunk);
      const within = at - index * kChunk;
      const length = Math.min(count - done, kChunk - within);
      let chunk = file.chunks[index];
      if (to_store && zeros) {
        // Zeros need no chunk where there is none yet, as a hole in a sparse file needs no disk.
        if (chunk !== undefined) chunk.fill(0, within, Math.min(chunk.length, within + length));
      } else if (to_store) {
        // The first chunk starts as small as what it must hold, from 64 KiB, and doubles up to
        // its full size: a small screen's canvas takes little more than its own bytes. The
        // others are made whole at once, so a large canvas is never copied.
        if (chunk === undefined || chunk.length < within + length) {
          let size = index > 0 ? kChunk : chunk === undefined ? 1 << 16 : chunk.length;
          while (size < within + length) size *= 2;
          const grown = new Uint8Array(Math.min(kChunk, size));
          if (chunk !== undefined) grown.set(chunk);
          chunk = file.chunks[index] = grown;
        }
        chunk.set(HEAPU8.subarray(bytes + done, bytes + done + length), within);
      } else {
        const held = chunk === undefined ? 0 : Math.max(0, Math.min(length, chunk.length - within));
        if (held > 0) HEAPU8.set(chunk.subarray(within, within + held), bytes + done);
        HEAPU8.fill(0, bytes + done + held, bytes + done + length);
      }
      done += length;
    }
  } catch (refused) {
    return 0;
  }
  if (to_store && offset + count > file.size) file.size = offset + count;
  return 1;
});

EM_JS(double, talvinor_store_size, (int id), {
  return Module.talvinorCanvasStore.files[id].size;
});
// clang-format on

namespace talvinor::platform {
namespace {

std::string folder_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// Whether a piece holds only zeros: the zero-fill's, and the rows of a canvas that nothing painted,
// cost the store nothing.
bool all_zero(const std::uint8_t* bytes, std::size_t count) {
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    std::uint64_t words[8];
    std::memcpy(words, bytes + i, sizeof words);
    std::uint64_t any = 0;
    for (const std::uint64_t word : words) any |= word;
    if (any != 0) return false;
  }
  for (; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// One transfer between the module's memory and the canvas store, in pieces whose byte counts a
// 32-bit int always holds.
bool store_transfer(NativeFile file, bool to_store, const void* bytes, std::size_t count,
                    std::uint64_t offset) {
  const int id = static_cast<int>(file);
  if (!to_store && static_cast<double>(offset + count) > talvinor_store_size(id)) {
    errno = EIO;  // past the end, as a short read of a file would be
    return false;
  }
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  const auto* at = static_cast<const std::uint8_t*>(bytes);
  while (count > 0) {
    const std::size_t piece = count < kPiece ? count : kPiece;
    const int zeros = to_store && all_zero(at, piece) ? 1 : 0;
    const int ok = talvinor_store_transfer(id, to_store ? 1 : 0, zeros,
                                           static_cast<int>(reinterpret_cast<std::uintptr_t>(at)),
                                           static_cast<int>(piece), static_cast<double>(offset));
    if (ok == 0) {
      errno = ENOMEM;
      return false;
    }
    at += piece;
    offset += piece;
    count -= piece;
  }
  return true;
}

}  // namespace

struct PendingOutput {
  std::FILE* stream = nullptr;
  std::string name;       // the output's name
  std::string temporary;  // the name it is written under until it is complete; empty in place
};

// A cancelled conversion ends the worker and its file system together: nothing is left to remove.
void share_one_heap() {}

void install_interrupt_handlers() {}

PendingOutput* output_open(const char* name) {
  auto* output = new (std::nothrow) PendingOutput;
  if (output == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  output->name = name;
  struct stat named {};
  if (stat(name, &named) == 0 && S_ISDIR(named.st_mode)) {
    delete output;
    errno = EISDIR;
    return nullptr;
  }
  // The worker reads the output under its name only after a run that ended with status 0; the
  // name stays free until the GIF is whole all the same, as on the other systems.
  // A name that no file has, so that not even an input of that name is written over.
  for (unsigned attempt = 0; output->temporary.empty() || file_exists(output->temporary.c_str());
       ++attempt) {
    output->temporary = folder_of(output->name) + "/.talvinor-" + std::to_string(attempt);
  }
  output->stream = std::fopen(output->temporary.c_str(), "wb");
  if (output->stream == nullptr) {
    const int saved = errno;
    delete output;
    errno = saved;
    return nullptr;
  }
  return output;
}

PendingOutput* output_to_stdout() {
  auto* output = new (std::nothrow) PendingOutput;
  if (output == nullptr) return nullptr;
  output->name.assign(1, '-');
  output->stream = binary_stdout();
  return output;
}

std::FILE* output_stream(PendingOutput* output) { return output->stream; }

int output_commit(PendingOutput* output) {
  int result = 0;
  if (!output->temporary.empty()) {
    if (std::rename(output->temporary.c_str(), output->name.c_str()) == 0) {
      output->temporary.clear();
    } else {
      result = -1;
    }
  }
  const int saved = errno;
  output_discard(output);
  errno = saved;
  return result;
}

void output_discard(PendingOutput* output) {
  if (!output->temporary.empty()) static_cast<void>(unlink(output->temporary.c_str()));
  delete output;
}

NativeFile scratch_file_create(const std::string& folder) {
  // The folder is checked as the other systems check it, though the canvas lives in the store.
  if (!is_folder(folder.empty() ? "." : folder.c_str())) return kNoFile;
  return talvinor_store_create();
}

void scratch_file_close(NativeFile file) { talvinor_store_close(static_cast<int>(file)); }

bool scratch_file_append(NativeFile file, const void* bytes, std::size_t count) {
  const auto size = static_cast<std::uint64_t>(talvinor_store_size(static_cast<int>(file)));
  return store_transfer(file, true, bytes, count, size);
}

bool scratch_file_append_repeated(NativeFile file, const void* block, std::size_t block_bytes,
                                  std::size_t count) {
  for (std::size_t done = 0; done < count; done += block_bytes) {
    const std::size_t piece = count - done < block_bytes ? count - done : block_bytes;
    if (!scratch_file_append(file, block, piece)) return false;
  }
  return true;
}

bool scratch_file_read_at(NativeFile file, void* bytes, std::size_t count, std::uint64_t offset) {
  return store_transfer(file, false, bytes, count, offset);
}

bool scratch_file_write_at(NativeFile file, const void* bytes, std::size_t count,
                           std::uint64_t offset) {
  return store_transfer(file, true, bytes, count, offset);
}

}  // namespace talvinor::platform
