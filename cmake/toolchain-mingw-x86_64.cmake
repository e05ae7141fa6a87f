# Cross build for 64-bit Windows with mingw-w64 on Debian.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ZELK_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
