# Cross build for 32-bit Windows with mingw-w64 on Debian.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ZELK_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
