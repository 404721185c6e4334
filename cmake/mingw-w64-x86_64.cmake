# Windows x86-64 with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix); the
# tests run under wine (wine64):
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#   cmake --build build-win -j 4 && ctest --test-dir build-win -j 4
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program stands alone: the C++ runtime and winpthreads are linked in, so
# it needs no DLL beyond the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and the tests' discovery run the programs under wine, each build in a
# wine prefix of its own so that builds do not share a wineserver. The first
# run creates the prefix, which takes a few seconds. Without wine the programs
# build all the same.
# The suite keeps that prefix's wineserver running from its first test to its
# last (tests/CMakeLists.txt).
find_program(QUORVANE_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(QUORVANE_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
set(QUORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
if(QUORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEDEBUG=-all WINEPREFIX=${QUORVANE_WINEPREFIX} ${QUORVANE_WINE})
endif()
