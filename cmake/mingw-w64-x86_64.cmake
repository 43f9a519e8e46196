# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler (POSIX threads, for std::thread),
# and Wine to run what it builds: try_run, test discovery and ctest all go through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TGU_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TGU_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TGU_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TGU_MINGW_TRIPLET}-windres)

# Only MinGW's own headers and libraries: the host's /usr/include would put glibc before them.
# Libraries built for this target (GoogleTest) are found through CMAKE_PREFIX_PATH below it.
set(CMAKE_FIND_ROOT_PATH /usr/${TGU_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 and later; the programs carry their runtime, so a bare .exe runs anywhere.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(TGU_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TGU_WINE)
  find_program(TGU_WINE wine64)
endif()
if(TGU_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TGU_WINE})
endif()
# Tests are listed when ctest runs, under Wine, rather than after each link.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
