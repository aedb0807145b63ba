# korvel_program_info: what every program of the kit answers to --help and --version
# (tools/common/program_info.h), with the kit's version compiled in.
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/version-resource.cmake)
if(NOT TARGET korvel_program_info)
  add_library(korvel_program_info INTERFACE)
  target_include_directories(korvel_program_info INTERFACE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_compile_definitions(korvel_program_info INTERFACE KORVEL_VERSION="${KORVEL_VERSION}")
endif()
