# Makes the patched libdeflate a build compiles: the pinned release
# (ZelkImport/sources.list: its version and SHA-256), checked, unpacked into
# a folder of the build tree, with the patches of third_party/libdeflate/
# applied in the order of its `series` file. The source is the first of:
#   1. ZELK_LIBDEFLATE_SOURCE, a folder or a tarball the builder names
#   2. third_party/libdeflate/libdeflate-<version>.tar.gz, in a source release
#   3. build/deps/src/libdeflate_<version>.orig.tar.gz, Debian's source
#      package, which scripts/install-deps.sh fetches (never a build)
#   4. the upstream release, downloaded, unless FETCHCONTENT_FULLY_DISCONNECTED
# A tarball must have the pinned SHA-256, a folder the pinned tree hash (of
# the files a build reads, ZELK_LIBDEFLATE_TREE_FILES): anything else is
# refused before it is patched. Nothing is written but the output folder
# and its two siblings (OUT.tmp while patching, OUT.download), all in the
# build tree; nothing is done when the copy is up to date.
#
# Included by CMake (zelk_libdeflate_prepare(OUT)), or run as a script by
# the builds without CMake's configure step (setup.py, the SQL Makefiles,
# binding.gyp):
#   cmake -DZELK_LIBDEFLATE_OUT=DIR [-DZELK_LIBDEFLATE_SOURCE=PATH] -P cmake/libdeflate.cmake
# where ZELK_LIBDEFLATE_SOURCE may come from the environment too.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # Before the functions are made: they keep the policies they are made with.
  cmake_policy(VERSION 3.25)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/zelk_lists.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/zelk_patch.cmake)
get_filename_component(ZELK_TREE_ROOT ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

# The hash of a folder: sha256sum's lines for the files a build reads,
# sorted by path, hashed again. The same as
#   (cd DIR && find FILES -type f | LC_ALL=C sort | xargs sha256sum) | sha256sum
function(zelk_libdeflate_tree_hash dir out)
  set(files)
  foreach(pattern IN LISTS ZELK_LIBDEFLATE_TREE_FILES)
    if(IS_DIRECTORY ${dir}/${pattern})
      file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/${pattern}/*)
      list(APPEND files ${found})
    elseif(EXISTS ${dir}/${pattern})
      list(APPEND files ${pattern})
    endif()
  endforeach()
  list(SORT files)
  set(listing "")
  foreach(f IN LISTS files)
    file(SHA256 ${dir}/${f} h)
    string(APPEND listing "${h}  ${f}\n")
  endforeach()
  string(SHA256 h "${listing}")
  set(${out} ${h} PARENT_SCOPE)
endfunction()

# The source to use and its kind (folder or tarball), or a fatal error in
# one line naming every route.
function(zelk_libdeflate_find out_path out_kind download_dir)
  set(v ${ZELK_LIBDEFLATE_VERSION})
  set(given "${ZELK_LIBDEFLATE_SOURCE}")
  if(given STREQUAL "" AND DEFINED ENV{ZELK_LIBDEFLATE_SOURCE})
    set(given "$ENV{ZELK_LIBDEFLATE_SOURCE}")
  endif()
  if(NOT given STREQUAL "")
    cmake_path(ABSOLUTE_PATH given)
    if(IS_DIRECTORY ${given})
      set(${out_kind} folder PARENT_SCOPE)
    elseif(EXISTS ${given})
      set(${out_kind} tarball PARENT_SCOPE)
    else()
      message(FATAL_ERROR "ZELK_LIBDEFLATE_SOURCE=${given}: no such folder or tarball")
    endif()
    set(${out_path} ${given} PARENT_SCOPE)
    return()
  endif()
  set(${out_kind} tarball PARENT_SCOPE)
  foreach(candidate ${ZELK_TREE_ROOT}/third_party/libdeflate/libdeflate-${v}.tar.gz
                    ${ZELK_TREE_ROOT}/build/deps/src/libdeflate_${v}.orig.tar.gz)
    if(EXISTS ${candidate})
      set(${out_path} ${candidate} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(url https://github.com/ebiggers/libdeflate/archive/refs/tags/v${v}.tar.gz)
  if(NOT FETCHCONTENT_FULLY_DISCONNECTED)
    set(tarball ${download_dir}/libdeflate-${v}.tar.gz)
    if(NOT EXISTS ${tarball})
      message(STATUS "libdeflate ${v}: downloading ${url}")
      file(DOWNLOAD ${url} ${tarball}.part TIMEOUT 120 INACTIVITY_TIMEOUT 30 STATUS status)
      list(GET status 0 code)
      if(code EQUAL 0)
        file(RENAME ${tarball}.part ${tarball})
      else()
        file(REMOVE ${tarball}.part)
      endif()
    endif()
    if(EXISTS ${tarball})
      set(${out_path} ${tarball} PARENT_SCOPE)
      return()
    endif()
  endif()
  message(FATAL_ERROR "libdeflate ${v} source not found: give -DZELK_LIBDEFLATE_SOURCE=<folder or tarball>, build from a source release, run scripts/install-deps.sh (Debian's source package), or allow the download of ${url}")
endfunction()

# The source's files a build reads (and the licence), whatever else it has,
# in WORK/tree: a tarball unpacked in WORK/unpacked first.
function(zelk_libdeflate_unpack source kind work)
  if(kind STREQUAL "tarball")
    file(ARCHIVE_EXTRACT INPUT ${source} DESTINATION ${work}/unpacked)
    file(GLOB top LIST_DIRECTORIES true ${work}/unpacked/*)
    list(LENGTH top n)
    if(NOT n EQUAL 1 OR NOT IS_DIRECTORY ${top})
      message(FATAL_ERROR "${source}: not one folder inside")
    endif()
    set(source ${top})
  endif()
  file(MAKE_DIRECTORY ${work}/tree)
  foreach(f IN LISTS ZELK_LIBDEFLATE_TREE_FILES)
    if(EXISTS ${source}/${f})
      file(COPY ${source}/${f} DESTINATION ${work}/tree)
    endif()
  endforeach()
endfunction()

# The patches, in the order of the series file, into OUT; and the tree's
# list of the pinned release (ZelkImport/sources.list) read.
macro(zelk_libdeflate_series out)
  zelk_read_list(${ZELK_TREE_ROOT}/ZelkImport/sources.list)
  set(zelk_patch_dir ${ZELK_TREE_ROOT}/ZelkImport/${ZELK_LIBDEFLATE_PATCHES})
  cmake_path(NORMAL_PATH zelk_patch_dir)
  file(STRINGS ${zelk_patch_dir}/series zelk_series REGEX "^[^#]")
  set(${out})
  foreach(p IN LISTS zelk_series)
    string(STRIP "${p}" p)
    if(NOT p STREQUAL "")
      list(APPEND ${out} ${zelk_patch_dir}/${p})
    endif()
  endforeach()
endmacro()

# zelk_libdeflate_prepare(OUT): the patched copy in OUT.
function(zelk_libdeflate_prepare out)
  zelk_libdeflate_series(patches)
  set(patch_dir ${zelk_patch_dir})
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${patch_dir}/series ${patches} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zelk_patch.cmake
      ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
  endif()

  zelk_libdeflate_find(source kind ${out}.download)
  if(kind STREQUAL "folder")
    zelk_libdeflate_tree_hash(${source} got)
    set(want ${ZELK_LIBDEFLATE_TREE_SHA256})
    set(what "tree hash")
  else()
    file(SHA256 ${source} got)
    set(want ${ZELK_LIBDEFLATE_SHA256})
    set(what "SHA-256")
  endif()
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${source}: ${what} ${got}, not libdeflate ${ZELK_LIBDEFLATE_VERSION}'s ${want}: refused, the patches are made for that release")
  endif()

  # Up to date when made from the same source with the same patches.
  set(stamp "${ZELK_LIBDEFLATE_VERSION} ${got}")
  foreach(p IN LISTS patches ITEMS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zelk_patch.cmake)
    file(SHA256 ${p} h)
    string(APPEND stamp " ${h}")
  endforeach()
  if(EXISTS ${out}/.zelk-stamp)
    file(READ ${out}/.zelk-stamp old)
    if(old STREQUAL stamp)
      if(CMAKE_SCRIPT_MODE_FILE)
        # Newer than the patches, for make's sake (CMake's own builds do not
        # rebuild for it).
        file(TOUCH_NOCREATE ${out}/.zelk-stamp)
      endif()
      return()
    endif()
  endif()

  set(work ${out}.tmp)
  file(REMOVE_RECURSE ${work})
  zelk_libdeflate_unpack(${source} ${kind} ${work})
  foreach(p IN LISTS patches)
    zelk_apply_patch(${p} ${work}/tree)
  endforeach()
  file(WRITE ${work}/tree/.zelk-stamp "${stamp}")
  file(REMOVE_RECURSE ${out})
  file(RENAME ${work}/tree ${out})
  file(REMOVE_RECURSE ${work})
  list(LENGTH patches n)
  message(STATUS "libdeflate ${ZELK_LIBDEFLATE_VERSION}: ${source} with ${n} patches in ${out}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT ZELK_LIBDEFLATE_OUT)
    message(FATAL_ERROR "usage: cmake -DZELK_LIBDEFLATE_OUT=DIR [-DZELK_LIBDEFLATE_SOURCE=PATH] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  cmake_path(ABSOLUTE_PATH ZELK_LIBDEFLATE_OUT NORMALIZE)
  zelk_libdeflate_prepare(${ZELK_LIBDEFLATE_OUT})
endif()
