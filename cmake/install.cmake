# Installation: headers, libraries, a pkg-config file and a CMake package (find_package(Korvel)).
include(CMakePackageConfigHelpers)

set(korvel_install_targets Korvel)
if(TARGET Orvane)
  list(APPEND korvel_install_targets Orvane)
endif()

install(TARGETS ${korvel_install_targets} EXPORT KorvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT KorvelTargets NAMESPACE Korvel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korvel)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KorvelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KorvelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korvel)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KorvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KorvelConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/KorvelConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korvel)

# The .pc files find the prefix from where they lie, so an install with --prefix works too.
file(RELATIVE_PATH KORVEL_PC_PREFIX_FROM_PCDIR "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" KORVEL_PC_PREFIX_FROM_PCDIR "${KORVEL_PC_PREFIX_FROM_PCDIR}")
foreach(pc korvel orvane)
  if(pc STREQUAL "korvel" OR TARGET Orvane)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()
endforeach()
