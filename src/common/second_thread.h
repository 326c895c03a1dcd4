// Whether work can go to a second thread. The encoder that follows the block walk, the rows a
// reduced frame's dithering makes ahead and the histogram counted in two halves all ask.
#pragma once

#include <thread>

namespace talvinor {

// The browser page's module runs on its worker's one thread: a second one could not start.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool kSecondThread = false;
#else
constexpr bool kSecondThread = true;
#endif

// A second thread can start and would run beside this one, not take turns with it on one core.
inline bool second_thread_runs_beside() {
  return kSecondThread && std::thread::hardware_concurrency() > 1;
}

}  // namespace talvinor
