# The Windows updater's libraries, cross-built by scripts/windows-deps into its cache, as imported
# targets for a mingw-w64 build (cmake/toolchains/):
#   WindowsDeps::curl     libcurl, FTP and FTPS over Schannel (CURL_STATICLIB)
#   WindowsDeps::mariadb  MariaDB Connector/C (#include <mysql.h>)
#   WindowsDeps::sodium   libsodium (SODIUM_STATIC)
#   WindowsDeps::zstd     libzstd (scripts/windows-deps-zstd adds it to the prefix)
# all static, with the system libraries each needs. KORVEL_WINDOWS_DEPS names a prefix to use;
# without it the script is asked for this machine's prefix of the toolchain's architecture, and
# builds it first when it is missing.
if(NOT WIN32)
  message(FATAL_ERROR "windows-deps.cmake is for the mingw-w64 toolchains in cmake/toolchains/")
endif()

if(NOT KORVEL_WINDOWS_DEPS)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(_windows_deps_arch x86_64)
  else()
    set(_windows_deps_arch i686)
  endif()
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps-zstd ${_windows_deps_arch}
                  OUTPUT_VARIABLE KORVEL_WINDOWS_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _windows_deps_result)
  if(NOT _windows_deps_result EQUAL 0)
    message(FATAL_ERROR "scripts/windows-deps(-zstd) could not provide the ${_windows_deps_arch} libraries")
  endif()
endif()
message(STATUS "Windows updater's libraries: ${KORVEL_WINDOWS_DEPS}")

function(_windows_deps_library name archive include_dir definitions system_libraries)
  set(location ${KORVEL_WINDOWS_DEPS}/${archive})
  if(NOT EXISTS ${location})
    message(FATAL_ERROR "${location} is missing: run scripts/windows-deps --rebuild")
  endif()
  add_library(WindowsDeps::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(WindowsDeps::${name} PROPERTIES
    IMPORTED_LOCATION ${location}
    INTERFACE_INCLUDE_DIRECTORIES ${KORVEL_WINDOWS_DEPS}/${include_dir}
    INTERFACE_COMPILE_DEFINITIONS "${definitions}"
    INTERFACE_LINK_LIBRARIES "${system_libraries}")
endfunction()

if(NOT TARGET WindowsDeps::curl)
  _windows_deps_library(curl lib/libcurl.a include CURL_STATICLIB "ws2_32;crypt32;advapi32")
  _windows_deps_library(mariadb lib/mariadb/libmariadbclient.a include/mariadb ""
                        "ws2_32;advapi32;shlwapi;crypt32;secur32;bcrypt")
  _windows_deps_library(sodium lib/libsodium.a include SODIUM_STATIC "advapi32")
  _windows_deps_library(zstd lib/libzstd.a include "" "")
endif()
