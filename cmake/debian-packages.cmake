# `cmake --build <build> --target deb`: the Debian packages of this build, made by
# packaging/build-debs into <build>/deb from what the build installs (nothing compiled again).
if(WIN32 OR CMAKE_CROSSCOMPILING OR KORVEL_SANITIZE)
  return()
endif()

add_custom_target(deb
  COMMAND ${PROJECT_SOURCE_DIR}/packaging/build-debs ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/deb
  COMMENT "Building the Debian packages into ${CMAKE_BINARY_DIR}/deb"
  VERBATIM USES_TERMINAL)
foreach(packaged Korvel Orvane korvel-cli korvel-sim korvel-glyph-builder korvel_glyph_file updater updater-settings
                 update-publisher korvel_pcsc)
  if(TARGET ${packaged})
    add_dependencies(deb ${packaged})
  endif()
endforeach()
