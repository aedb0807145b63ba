# Writes a library's module-definition file before it is linked (cmake -P):
#   -DHEADER=<public header> -DNM=<nm> -DOBJECTS=<object files> -DLIBRARY=<dll name>
#   -DDECORATED=<ON on 32-bit> -DOUTPUT=<.def>
# Every function the header declares and the objects define is listed. On 32-bit Windows the
# __stdcall names keep their @N here, so that the import library links callers that use the
# header; the linker's --kill-at takes it off the export table, which carries the plain names.
# Functions the objects do not define yet are left out and named by the export-list test.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/exports-list.cmake)

korvel_declared_functions("${HEADER}" declared)
execute_process(COMMAND "${NM}" -g --defined-only -P ${OBJECTS}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed: ${errors}")
endif()

set(lines "LIBRARY \"${LIBRARY}\"\nEXPORTS\n")
foreach(name IN LISTS declared)
  # nm -P: "<symbol> <type> <value> <size>"; 32-bit symbols carry a leading underscore.
  if(DECORATED)
    string(REGEX MATCH "(^|\n)_${name}(@[0-9]+) T " found "${symbols}")
    if(found)
      string(APPEND lines "  ${name}${CMAKE_MATCH_2}\n")
    endif()
  else()
    string(REGEX MATCH "(^|\n)${name} T " found "${symbols}")
    if(found)
      string(APPEND lines "  ${name}\n")
    endif()
  endif()
endforeach()

# Unchanged content keeps the file's time.
set(previous "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL lines)
  file(WRITE "${OUTPUT}" "${lines}")
endif()
