# 32-bit Windows with mingw-w64 (Debian: g++-mingw-w64-i686-posix). The exported functions are
# __stdcall there; the export table carries their plain names (see cmake/exports.cmake).
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KORVEL_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
