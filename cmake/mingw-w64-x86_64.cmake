# Cross-build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix).
# The posix thread model: the win32 one has no std::thread with GCC 12.
# Programs are linked statically, so they run without the toolchain's DLLs
# (under wine and on a Windows machine alike); wine runs them at build and
# test time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVEX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVEX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARVEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

find_program(TARVEX_WINE NAMES wine wine64 wine-stable)
if(TARVEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVEX_WINE})
endif()

# GoogleTest, CLI11 and nlohmann-json for Windows come from a private prefix
# (scripts/windows-deps.sh): Debian's own configs would add -isystem /usr/include.
set(TARVEX_WINDOWS_DEPS "" CACHE PATH "Prefix made by scripts/windows-deps.sh")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVEX_WINDOWS_DEPS)
if(TARVEX_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TARVEX_WINDOWS_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${TARVEX_WINDOWS_DEPS})
endif()
