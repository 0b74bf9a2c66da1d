# Imported targets for the Debian packages the project builds on.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_package(GLUT REQUIRED)
find_package(Freetype REQUIRED)
find_package(X11 REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)

find_path(OSCPACK_INCLUDE_DIR oscpack/osc/OscOutboundPacketStream.h REQUIRED)
find_library(OSCPACK_LIBRARY oscpack REQUIRED)
if(NOT TARGET Tramontel::oscpack)
  add_library(Tramontel::oscpack UNKNOWN IMPORTED)
  set_target_properties(Tramontel::oscpack PROPERTIES
    IMPORTED_LOCATION ${OSCPACK_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${OSCPACK_INCLUDE_DIR})
endif()

# The font shipped in the bundle as frabk.ttf (DejaVu Sans, a free font).
find_file(TRAMONTEL_FONT_SOURCE DejaVuSans.ttf
  PATHS /usr/share/fonts/truetype/dejavu REQUIRED NO_DEFAULT_PATH)
