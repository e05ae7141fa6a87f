# Running the Windows build's programs under wine, in the build tree's own
# prefix (wine_prefix.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/wine_prefix.cmake)

# The toolchain names the emulator; every test and test listing goes through
# it, so this is where the environment is put in front.
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_COMMAND} -E env ${ZELK_WINE_ENV} ${CMAKE_CROSSCOMPILING_EMULATOR})
