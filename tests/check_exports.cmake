# Fails unless the shared library's defined dynamic symbols are ReadString
# alone. Run as: cmake -DNM=nm -DLIB=libZelkImport.so -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
if(NOT names STREQUAL "ReadString")
  message(FATAL_ERROR "exported symbols are [${names}], want [ReadString]")
endif()
message(STATUS "exports: ${names}")
