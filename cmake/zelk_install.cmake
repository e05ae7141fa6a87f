# How the shared libraries (the library in ZelkImport/, the core in core/)
# are linked on Linux and laid out by `cmake --install`, said once for both.

# Its dynamic symbols are those its version script `map` names, whatever
# the toolchain adds. The C library's functions are bound when it is
# loaded, not at their first call: the dynamic linker's resolver saves the
# whole vector state on the stack (some 3 KiB), which a host's first call
# would otherwise take on top of the call's own frames. LIBNAME.so.1: the
# major version is the ABI; a minor release only adds.
function(zelk_shared_library target map)
  target_link_options(${target} PRIVATE -Wl,--version-script=${map}
                      -Wl,--no-undefined -Wl,-z,now -Wl,-z,relro)
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${map}
                        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()

# The targets into the CMake package's export set, by CPack component (the
# Debian package each part goes to): the shared library in `runtime`, what a
# project needs to build with it (its namelink, an archive) in development.
function(zelk_install_libraries runtime)
  install(TARGETS ${ARGN} EXPORT ZelkImportTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${runtime}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${runtime}
            NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endfunction()

# NAME.pc from the calling folder's NAME.pc.in. It names the prefix it is
# installed under, which is known only when installing (cmake --install
# --prefix, or CPack's /usr): the file is made in two steps, the second one
# at install time.
function(zelk_install_pkgconfig name)
  set(ZELK_PC_PREFIX "@ZELK_PC_PREFIX@")
  configure_file(${name}.pc.in ${name}.pc.in @ONLY)
  install(CODE "set(ZELK_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/${name}.pc.in\"
                   \"${CMAKE_CURRENT_BINARY_DIR}/${name}.pc\" @ONLY)"
    COMPONENT development)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endfunction()
