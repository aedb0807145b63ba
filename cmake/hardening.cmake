# The hardening that Debian builds with (stack protector, format checks, _FORTIFY_SOURCE,
# read-only relocations bound at start), asked from dpkg-buildflags itself where it exists: the
# flags it gives with hardening=+all and not with hardening=-all. _FORTIFY_SOURCE only where the
# build optimises (glibc warns without). Left out beside the sanitizers and the fuzzer, whose
# instrumentation takes their place.
if(WIN32 OR CMAKE_CROSSCOMPILING OR KORVEL_SANITIZE OR KORVEL_FUZZ)
  return()
endif()
find_program(KORVEL_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT KORVEL_DPKG_BUILDFLAGS)
  return()
endif()

function(korvel_hardening_flags kind out)
  foreach(setting on off)
    set(option +all)
    if(setting STREQUAL "off")
      set(option -all)
    endif()
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=${option}
        ${KORVEL_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags_${setting} UNIX_COMMAND "${flags}")
  endforeach()
  if(flags_off)
    list(REMOVE_ITEM flags_on ${flags_off})
  endif()
  set(${out} ${flags_on} PARENT_SCOPE)
endfunction()

korvel_hardening_flags(CPPFLAGS hardening_cppflags)
korvel_hardening_flags(CFLAGS hardening_cflags)
korvel_hardening_flags(CXXFLAGS hardening_cxxflags)
korvel_hardening_flags(LDFLAGS hardening_ldflags)
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${hardening_cppflags}>"
                    "$<$<COMPILE_LANGUAGE:C>:${hardening_cflags}>"
                    "$<$<COMPILE_LANGUAGE:CXX>:${hardening_cxxflags}>")
add_link_options(${hardening_ldflags})
string(JOIN " " hardening_summary ${hardening_cppflags} ${hardening_cxxflags} ${hardening_ldflags})
message(STATUS "Hardening flags of dpkg-buildflags: ${hardening_summary}")
