# Imported targets for the Debian packages the project builds on.

# The font shipped in the bundle as frabk.ttf (DejaVu Sans, a free font), from
# the build machine's own package, also when cross-building.
find_file(TRAMONTEL_FONT_SOURCE DejaVuSans.ttf
  PATHS /usr/share/fonts/truetype/dejavu REQUIRED NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

# oscpack has neither a CMake package nor a pkg-config file. On Windows it
# needs Winsock and the multimedia timer library (a static library's own
# dependencies).
find_path(OSCPACK_INCLUDE_DIR oscpack/osc/OscOutboundPacketStream.h REQUIRED)
find_library(OSCPACK_LIBRARY oscpack REQUIRED)
if(NOT TARGET Tramontel::oscpack)
  add_library(Tramontel::oscpack UNKNOWN IMPORTED)
  set_target_properties(Tramontel::oscpack PROPERTIES
    IMPORTED_LOCATION ${OSCPACK_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${OSCPACK_INCLUDE_DIR})
  if(WIN32)
    set_target_properties(Tramontel::oscpack PROPERTIES INTERFACE_LINK_LIBRARIES "ws2_32;winmm")
  endif()
endif()

if(WIN32)
  include(TramontelDependenciesWindows)
  return()
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_package(GLUT REQUIRED)
find_package(Freetype REQUIRED)
find_package(X11 REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
