# Reads a list file (NAME = words, # comments), the form that make includes
# as it is and setup.py parses, into CMake variables of the same names.
function(zelk_read_list file)
  file(STRINGS ${file} lines REGEX "^[A-Z_0-9]+ *=")
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  endif()
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([A-Z_0-9]+) *= *(.*)$" _ "${line}")
    separate_arguments(words UNIX_COMMAND "${CMAKE_MATCH_2}")
    set(${CMAKE_MATCH_1} ${words} PARENT_SCOPE)
  endforeach()
endfunction()

# What a package built by its own tool (setup.py, node-gyp) takes of the
# library and the core: every source and header of both, and the list files
# that say which to compile. Appended to the list named `out`, so a change
# to any of them builds the package again.
function(zelk_package_inputs out)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/ZelkImport/*.cpp ${PROJECT_SOURCE_DIR}/ZelkImport/*.h
    ${PROJECT_SOURCE_DIR}/core/*.cpp ${PROJECT_SOURCE_DIR}/core/*.h)
  set(${out} ${${out}} ${inputs} ${PROJECT_SOURCE_DIR}/ZelkImport/sources.list
      ${PROJECT_SOURCE_DIR}/core/sources.list PARENT_SCOPE)
endfunction()
