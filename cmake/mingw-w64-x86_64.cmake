# Cross-builds the Windows x64 program on Linux with MinGW-w64.
# The -posix compilers use the winpthreads threading model, which gives
# std::thread and std::shared_mutex; the -win32 ones lack them.
# Tests run through Wine, so ctest works on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# One self-contained .exe: libstdc++, libgcc and winpthreads linked in, so the
# program imports only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# GCC 12 at -O3 reports false -Wrestrict overlaps inside libstdc++'s
# std::string code, which -Werror turns into failures; -O2 does not. The
# release program is stripped: symbols are no use without debug info.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for release builds")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT -s)
