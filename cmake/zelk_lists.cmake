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
