# Cross-compiles the Windows console build (x86-64) with MinGW-w64 on a Debian machine:
#   cmake --preset windows     (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake)
# The program links its C and C++ runtimes and the threads library statically, so talvinor.exe
# needs no DLL beyond those every Windows has. Tests run under Wine (cmake/wine_run.sh), which
# CTest and the test discovery use as the emulator for every program built here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TALVINOR_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix flavour: its C++ runtime has std::thread and the rest of <thread> (GoogleTest uses them).
set(CMAKE_C_COMPILER ${TALVINOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVINOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVINOR_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TALVINOR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine in a prefix of this build's own (WINEPREFIX in the environment takes precedence).
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine_run.sh;${CMAKE_BINARY_DIR}/wineprefix")

# Wine shows the build machine's root as drive Z: (in every new prefix), so a test program under
# Wine names the build tree's files with this drive before their paths.
set(TALVINOR_HOST_DRIVE "Z:")
