# zlib for a target with no zlib of its own (WebAssembly): Debian's source
# package, fetched by scripts/debian-source.sh into the build tree, its
# inflate and deflate files built as ZLIB::ZLIB, the name every target here
# links.
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-source.sh zlib
                OUTPUT_VARIABLE zelk_zlib_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE zelk_zlib_status)
if(NOT zelk_zlib_status EQUAL 0)
  message(FATAL_ERROR "Cannot fetch zlib's source package (scripts/debian-source.sh zlib)")
endif()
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
