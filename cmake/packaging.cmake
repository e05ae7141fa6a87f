# The Debian packages, made by CPack from the install components:
#   runtime      libzelkimport1     libZelkImport.so.1 and the file it names
#   development  libzelkimport-dev  header, CMake package, zelkimport.pc, .so link
#   tool         zelkimport         the command-line host (the library linked in)
# scripts/package.sh runs it (and makes the Windows zip from the Windows builds).

# Debian wants each package's licence as /usr/share/doc/<package>/copyright.
set(zelk_deb_runtime libzelkimport1)
set(zelk_deb_core_runtime libzelkimportcore1)
set(zelk_deb_development libzelkimport-dev)
set(zelk_deb_tool zelkimport)
foreach(component runtime core_runtime development tool)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${zelk_deb_${component}}
    RENAME copyright COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME zelkimport)
set(CPACK_PACKAGE_VENDOR "The ZelkImport authors")
set(CPACK_PACKAGE_CONTACT "The ZelkImport authors <zelkimport@localhost>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL runtime core_runtime development tool)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# CPack names this machine's architecture; a cross build's packages carry
# the one its compilers target (arm64 for aarch64-linux-gnu).
if(CMAKE_CROSSCOMPILING)
  execute_process(
    COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
# Dependencies from the binaries (zlib, the C and C++ libraries), plus the
# development package's dependency on the library package at exactly this
# version. The command-line host has the library linked in from its static
# archive (it reaches internal entries the shared library does not export),
# so it needs no libzelkimport1.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# libzelkimport1 says which package gives libZelkImport.so.1, for whoever
# links it later.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${zelk_deb_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "ZelkImport packed-text reader, shared library
ZelkImport reads text values stored as packed text (hexadecimal digits
spelling a zlib stream without its two header bytes, holding UTF-16LE text)
back into text. This package holds the shared library.")

set(CPACK_DEBIAN_CORE_RUNTIME_PACKAGE_NAME ${zelk_deb_core_runtime})
set(CPACK_DEBIAN_CORE_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_CORE_RUNTIME_DESCRIPTION
  "ZelkImport packed-text reader, the core for language bindings
The C interface that language bindings are built on (zelk_core.h): decode
to UTF-8 or UTF-16 with a reason for every failure, encode, explain, and a
batch decoder on all processors. This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${zelk_deb_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime core_runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "ZelkImport packed-text reader, development files
The C headers (ZelkImport.h, zelk_core.h), the core's static archive, the
CMake package (find_package(ZelkImport)) and the pkg-config files
(zelkimport, zelkimport-core) for building against libzelkimport1 and
libzelkimportcore1.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${zelk_deb_tool})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
  "decodes and makes ZelkImport packed text
zelkimport decodes packed text to UTF-8 and makes packed text from UTF-8,
one value a line, in bulk on all processors, and explains why a value
fails.")

include(CPack)
