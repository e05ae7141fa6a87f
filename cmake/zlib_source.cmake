# zlib for a target with no zlib of its own (WebAssembly): Debian's source
# package, which scripts/install-deps.sh web unpacks into build/deps/src/
# (configuring fetches nothing), its inflate and deflate files built as
# ZLIB::ZLIB, the name every target here links.
file(GLOB zelk_zlib_dir LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/build/deps/src/zlib-[0-9]*)
list(FILTER zelk_zlib_dir INCLUDE REGEX "/zlib-[0-9][^/]*$")
if(NOT zelk_zlib_dir)
  message(FATAL_ERROR "zlib's source not found in build/deps/src/: run scripts/install-deps.sh web (Debian's source package)")
endif()
list(GET zelk_zlib_dir 0 zelk_zlib_dir)
set(zelk_zlib_sources adler32.c crc32.c deflate.c inffast.c inflate.c inftrees.c trees.c zutil.c)
list(TRANSFORM zelk_zlib_sources PREPEND ${zelk_zlib_dir}/)
add_library(zelk_zlib STATIC ${zelk_zlib_sources})
target_include_directories(zelk_zlib SYSTEM PUBLIC ${zelk_zlib_dir})
# Only the diagnosis and the packer use it, off the decoding road: built
# for size.
target_compile_options(zelk_zlib PRIVATE -fvisibility=hidden -w -Oz)
# Both read and write zlib streams only: without gzip's header code nothing
# reaches CRC-32 and its tables.
target_compile_definitions(zelk_zlib PRIVATE NO_GZIP)
add_library(ZLIB::ZLIB ALIAS zelk_zlib)
