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
# Debian's wine64 comes without wine's preloader, which would hold the fixed
# addresses that every Windows process needs before anything else is mapped.
# Without it, the kernel puts each wine process's heap at random in the
# gigabyte above wine64 (0x7d000000), and about once in twenty thousand starts
# the heap covers 0x7ffe0000, where the process's shared user data must go:
# wine then ends the process as it starts, with status 1 and none of its
# output (its only word, "failed to map the shared user data: c0000018", is
# an err message that WINEDEBUG=-all keeps quiet), or, for a process that
# another starts, CreateProcess fails with ERROR_INTERNAL_ERROR. setarch -R
# starts wine without address space randomization, which the processes it
# starts keep: the heap then lies just above wine64, far from that page.
# Where the system refuses it, wine runs as it is.
find_program(QUORVANE_SETARCH setarch NO_CMAKE_FIND_ROOT_PATH)
set(QUORVANE_WINE_LAUNCHER "")
if(QUORVANE_SETARCH)
  execute_process(COMMAND ${QUORVANE_SETARCH} x86_64 -R true RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(QUORVANE_WINE_LAUNCHER ${QUORVANE_SETARCH} x86_64 -R)
  endif()
endif()
if(QUORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEDEBUG=-all WINEPREFIX=${QUORVANE_WINEPREFIX} ${QUORVANE_WINE_LAUNCHER} ${QUORVANE_WINE})
endif()
