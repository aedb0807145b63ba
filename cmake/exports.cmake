# korvel_export_declared(<target> <header> [OBJECTS_OF <object-target>...])
# A shared library exports exactly the functions its public header declares, by plain name.
#   ELF: a version script written from the header at configure time; every other symbol (the
#        C++ library's template instantiations among them) stays local.
#   Windows: a module-definition file written before each link from the header and the compiled
#        objects (exports-def.cmake); on 32-bit the __stdcall decoration is taken off the export
#        table (--kill-at) and the import library is remade to link the decorated names.
include(${CMAKE_CURRENT_LIST_DIR}/exports-list.cmake)
set(KORVEL_EXPORTS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(korvel_export_declared target header)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "OBJECTS_OF")
  if(NOT arg_OBJECTS_OF)
    set(arg_OBJECTS_OF ${target})
  endif()
  if(WIN32)
    _korvel_export_by_def(${target} ${header} "${arg_OBJECTS_OF}")
  elseif(NOT APPLE)
    _korvel_export_by_version_script(${target} ${header})
  endif()
endfunction()

function(_korvel_export_by_version_script target header)
  korvel_declared_functions(${header} names)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  set(script "{\n")
  if(names)
    string(APPEND script "  global:\n")
    foreach(name IN LISTS names)
      string(APPEND script "    ${name};\n")
    endforeach()
  endif()
  string(APPEND script "  local: *;\n};\n")
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "${script}")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

function(_korvel_export_by_def target header objects_targets)
  set(objects)
  foreach(objects_target IN LISTS objects_targets)
    list(APPEND objects $<TARGET_OBJECTS:${objects_target}>)
  endforeach()
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  set(decorated OFF)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(decorated ON)
  endif()
  add_custom_command(TARGET ${target} PRE_LINK
    COMMAND ${CMAKE_COMMAND} -DHEADER=${header} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE_NAME:${target}>
      -DDECORATED=${decorated} -DOUTPUT=${def} "-DOBJECTS=${objects}"
      -P ${KORVEL_EXPORTS_DIR}/exports-def.cmake
    VERBATIM)
  target_link_options(${target} PRIVATE ${def})
  if(decorated)
    target_link_options(${target} PRIVATE "LINKER:--kill-at")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --dllname $<TARGET_FILE_NAME:${target}> --kill-at
        --output-lib $<TARGET_LINKER_FILE:${target}>
      VERBATIM)
  endif()
endfunction()
