# Debian's hardening flags for every target of the project, as
# dpkg-buildflags (dpkg-dev) gives them with all hardening features on:
# stack protector, format checks, _FORTIFY_SOURCE, and a read-only
# relocation table bound at start (relro, bindnow). The package's checker
# (lintian) looks for them in the program.
#
# Left out: the build type's own -g and -O (the build type decides those),
# -ffile-prefix-map (the debugger should find this tree's sources), and the
# whole set under the sanitizers and for the fuzzers, whose interceptors the
# checked _chk functions of _FORTIFY_SOURCE would bypass. _FORTIFY_SOURCE
# needs an optimised build; a Debug build goes without it.
set(TRAMONTEL_HARDENING_COMPILE_OPTIONS "")
set(TRAMONTEL_HARDENING_LINK_OPTIONS "")
find_program(TRAMONTEL_DPKG_BUILDFLAGS dpkg-buildflags)
if(TRAMONTEL_DPKG_BUILDFLAGS AND NOT WIN32 AND NOT TRAMONTEL_SANITIZE AND NOT TRAMONTEL_BUILD_FUZZERS)
  set(optimised "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${TRAMONTEL_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
      if(flag MATCHES "^-g|^-O|^-ffile-prefix-map=|^-fdebug-prefix-map=")
        continue()
      elseif(kind STREQUAL "LDFLAGS")
        list(APPEND TRAMONTEL_HARDENING_LINK_OPTIONS ${flag})
      elseif(flag MATCHES "^-D_FORTIFY_SOURCE")
        list(APPEND TRAMONTEL_HARDENING_COMPILE_OPTIONS "$<${optimised}:${flag}>")
      else()
        list(APPEND TRAMONTEL_HARDENING_COMPILE_OPTIONS ${flag})
      endif()
    endforeach()
  endforeach()
endif()
