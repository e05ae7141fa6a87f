# A private wine prefix inside the build tree, quiet, made once during the
# build, so that neither a test nor the listing of tests at test time pays
# for (or races on) a cold start. Used by the Windows builds' tests
# (wine.cmake) and by the .NET package's checks of its Windows DLLs.
set(ZELK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# mscoree/mshtml off: a fresh prefix would otherwise offer to fetch Mono and
# Gecko, which nothing here needs.
set(ZELK_WINE_ENV
  WINEPREFIX=${ZELK_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)

add_custom_command(
  OUTPUT ${ZELK_WINEPREFIX}/system.reg
  # A first start now and then fails to load kernel32 while the new prefix
  # settles; a second try after stopping the server goes through.
  COMMAND ${CMAKE_COMMAND} -E env ${ZELK_WINE_ENV}
          sh -c "wineboot --init || { wineserver -k; sleep 1; wineboot --init; }"
  COMMAND ${CMAKE_COMMAND} -E env ${ZELK_WINE_ENV} wineserver --wait
  COMMENT "Creating the wine prefix for the tests"
  VERBATIM)
add_custom_target(zelk_wineprefix ALL DEPENDS ${ZELK_WINEPREFIX}/system.reg)
