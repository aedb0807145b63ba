# korvel_version_resource(<target> <description>): on Windows, a version resource in the target's
# DLL or program (product, file version, company, description), which Explorer shows and which
# deployment rules that go by file version read. Nothing elsewhere.
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)

function(korvel_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(KORVEL_RC_TARGET ${target})
  set(KORVEL_RC_DESCRIPTION "${description}")
  string(REPLACE "." "," KORVEL_RC_NUMBERS "${KORVEL_VERSION},0")
  get_target_property(type ${target} TYPE)
  set(KORVEL_RC_FILE_TYPE VFT_APP)
  if(type STREQUAL "SHARED_LIBRARY")
    set(KORVEL_RC_FILE_TYPE VFT_DLL)
  endif()
  set(template ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc.in)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.rc.in ${template} @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc INPUT ${template})
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
endfunction()
