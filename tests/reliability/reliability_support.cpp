#include "reliability_support.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace talvinor::reliability {
namespace {

std::uint16_t le16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

int append_output(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* into = static_cast<Bytes*>(gif->UserData);
  into->insert(into->end(), bytes, bytes + count);
  return count;
}

struct Reader {
  const Bytes* bytes;
  std::size_t at;
};

int take_input(GifFileType* gif, GifByteType* into, int count) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  const std::size_t left = reader->bytes->size() - reader->at;
  const std::size_t n = std::min(left, static_cast<std::size_t>(count));
  std::memcpy(into, reader->bytes->data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

ColorMapObject* make_map(int colors, int seed) {
  std::vector<GifColorType> entries(static_cast<std::size_t>(colors));
  for (int i = 0; i < colors; ++i) {
    entries[static_cast<std::size_t>(i)] = {static_cast<GifByteType>(i * 7 + seed),
                                            static_cast<GifByteType>(255 - i),
                                            static_cast<GifByteType>(i * 3 + seed * 11)};
  }
  return GifMakeMapObject(colors, entries.data());
}

void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("giflib: ") + what);
}

// Rows in the order the image's data holds them.
std::vector<std::uint16_t> row_order(const Frame& frame) {
  std::vector<std::uint16_t> rows;
  if (!frame.interlaced) {
    for (std::uint32_t y = 0; y < frame.height; ++y) rows.push_back(static_cast<std::uint16_t>(y));
    return rows;
  }
  constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
  constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (std::uint32_t y = kStart[pass]; y < frame.height; y += kStep[pass]) {
      rows.push_back(static_cast<std::uint16_t>(y));
    }
  }
  return rows;
}

}  // namespace

Scratch::Scratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/talvinor-reliability-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

Scratch::~Scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool Scratch::has(const std::string& name) const {
  struct stat st {};
  return lstat(file(name).c_str(), &st) == 0;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pid_t start_program(const std::string& directory, const std::vector<std::string>& args,
                    const std::string& out_file, const ChildOptions& options) {
  // Everything the child needs is made before the fork, so the child only makes system calls.
  static char program[] = TALVINOR_PROGRAM;
  std::vector<char*> argv;
  for (const std::string& arg : options.wrapper) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(program);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child != 0) return child;

  int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (options.closed_stdout) {
    int ends[2];
    if (pipe(ends) != 0) _exit(126);
    close(ends[0]);
    out = ends[1];
  }
  const int nothing = open("/dev/null", O_RDONLY);
  if (out < 0 || nothing < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(nothing, STDIN_FILENO) < 0) {
    _exit(126);
  }
  if (chdir(directory.c_str()) != 0) _exit(126);
  // A test runner may have blocked or ignored these; the program must meet them as a shell would
  // give them.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
  if (options.file_size_limit >= 0) {
    if (options.ignore_size_signal) signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                       static_cast<rlim_t>(options.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

RunResult finish_program(pid_t child, const std::string& out_file) {
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  RunResult result;
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.term_signal = WTERMSIG(wait_status);
  }
  const Bytes out = read_file(out_file);
  result.out.assign(out.begin(), out.end());
  return result;
}

RunResult run_program(const std::string& directory, const std::vector<std::string>& args,
                      const ChildOptions& options) {
  // Beside the directory, so that the program's own view of the directory is not disturbed.
  const std::string out_file = directory + ".stdout";
  const RunResult result =
      finish_program(start_program(directory, args, out_file, options), out_file);
  static_cast<void>(unlink(out_file.c_str()));
  return result;
}

bool wait_for_text(const std::string& out_file, const std::string& text, pid_t child) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream printed(out_file, std::ios::binary);
    const std::string so_far{std::istreambuf_iterator<char>(printed), std::istreambuf_iterator<char>()};
    if (so_far.find(text) != std::string::npos) return true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child) {
      return false;  // it ended first; left for finish_program to collect
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

std::vector<std::string> Scratch::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Bytes encode_gif(const Picture& picture) {
  Bytes bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, append_output, &error);
  must(gif != nullptr, "EGifOpen");
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = picture.global_colors > 0 ? make_map(picture.global_colors, 1) : nullptr;
  must(EGifPutScreenDesc(gif, picture.width, picture.height, 8, 0, global) == GIF_OK, "screen");
  if (picture.extensions) {
    const char netscape[] = "NETSCAPE2.0";
    const GifByteType loop[] = {1, 0, 0};
    must(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK, "application");
    must(EGifPutExtensionBlock(gif, 11, netscape) == GIF_OK, "application id");
    must(EGifPutExtensionBlock(gif, 3, loop) == GIF_OK, "loop");
    must(EGifPutExtensionTrailer(gif) == GIF_OK, "application end");
    const char comment[] = "made by the reliability tests; , ! and ; inside a comment";
    must(EGifPutExtension(gif, COMMENT_EXT_FUNC_CODE, sizeof comment - 1, comment) == GIF_OK,
         "comment");
  }
  int seed = 2;
  for (const Frame& frame : picture.frames) {
    if (picture.extensions) {
      const GifByteType control[] = {0x09, 10, 0,
                                     3};  // transparent index 3, ignored by the program
      must(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK, "control");
    }
    ColorMapObject* local = frame.local_colors > 0 ? make_map(frame.local_colors, seed++) : nullptr;
    must(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced,
                          local) == GIF_OK,
         "image");
    GifFreeMapObject(local);
    for (const std::uint16_t y : row_order(frame)) {
      // giflib masks the line it is given, so it gets a copy.
      Bytes line(frame.pixels.begin() + std::ptrdiff_t{y} * frame.width,
                 frame.pixels.begin() + (std::ptrdiff_t{y} + 1) * frame.width);
      must(EGifPutLine(gif, line.data(), frame.width) == GIF_OK, "line");
    }
    // giflib drops, without freeing, its copy of a local table when a later image has none.
    GifFreeMapObject(gif->Image.ColorMap);
    gif->Image.ColorMap = nullptr;
  }
  must(EGifCloseFile(gif, &error) == GIF_OK, "close");
  GifFreeMapObject(global);
  return bytes;
}

Bytes expected_canvas(const Picture& picture) {
  Bytes canvas(std::size_t{picture.width} * picture.height, 0);
  int bits = 1;
  while ((1 << bits) < picture.global_colors) ++bits;
  const auto mask = static_cast<std::uint8_t>((1 << bits) - 1);
  for (const Frame& frame : picture.frames) {
    for (std::uint32_t y = 0; y < frame.height; ++y) {
      for (std::uint32_t x = 0; x < frame.width; ++x) {
        const std::uint32_t sx = x + frame.left;
        const std::uint32_t sy = y + frame.top;
        if (sx >= picture.width || sy >= picture.height) continue;
        canvas[std::size_t{sy} * picture.width + sx] =
            static_cast<std::uint8_t>(frame.pixels[std::size_t{y} * frame.width + x] & mask);
      }
    }
  }
  return canvas;
}

Frame noise_frame(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height,
                  int colors, std::uint32_t seed) {
  Frame frame;
  frame.left = left;
  frame.top = top;
  frame.width = width;
  frame.height = height;
  frame.pixels.resize(std::size_t{width} * height);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& p : frame.pixels) {
    state = state * 1103515245u + 12345u;
    p = static_cast<std::uint8_t>(1 + (state >> 16) % static_cast<std::uint32_t>(colors - 1));
  }
  return frame;
}

std::string check_output(const Bytes& out, std::uint16_t width, std::uint16_t height,
                         Bytes& pixels) {
  pixels.clear();
  const std::size_t n = out.size();
  if (n < 13 || std::memcmp(out.data(), "GIF87a", 6) != 0) return "no GIF87a signature";
  if (le16(out.data() + 6) != width || le16(out.data() + 8) != height) return "wrong screen size";
  if ((out[10] & 0x80) == 0) return "no global color table";
  std::size_t at = 13 + 3 * (std::size_t{2} << (out[10] & 7));
  if (at + 11 > n || out[at] != ',') return "no image descriptor after the global table";
  const std::uint8_t* desc = out.data() + at + 1;
  if (le16(desc) != 0 || le16(desc + 2) != 0 || le16(desc + 4) != width ||
      le16(desc + 6) != height) {
    return "the image does not cover the screen";
  }
  if ((desc[8] & 0xC0) != 0) return "the image is interlaced or has a local table";
  at += 11;
  for (;;) {
    if (at >= n) return "image data runs off the end";
    const std::uint8_t len = out[at++];
    if (len == 0) break;
    at += len;
  }
  if (at + 1 != n || out[at] != ';')
    return "the trailer does not follow the image and end the file";
  if (width == 0 || height == 0) return "";  // giflib will not allocate an empty raster

  Reader reader{&out, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, take_input, &error);
  if (gif == nullptr) return "giflib cannot open it";
  std::string problem;
  if (DGifSlurp(gif) != GIF_OK) {
    problem = "giflib cannot decode it";
  } else if (gif->ImageCount != 1) {
    problem = "giflib sees " + std::to_string(gif->ImageCount) + " images";
  } else {
    const GifByteType* raster = gif->SavedImages[0].RasterBits;
    pixels.assign(raster, raster + std::size_t{width} * height);
  }
  DGifCloseFile(gif, &error);
  return problem;
}

std::string done_tail() { return std::string(39, ' ') + "\r done. \n"; }

std::string corpus_dir() {
  std::error_code ignored;
  return std::filesystem::is_directory(TALVINOR_CORPUS_DIR, ignored) ? TALVINOR_CORPUS_DIR : "";
}

std::vector<std::string> fixture_files() {
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(TALVINOR_FIXTURES_DIR, ignored)) {
    if (entry.is_regular_file() && entry.path().extension() == ".gif")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace talvinor::reliability
