# Imported targets for the Windows build, under the same names as the Linux
# build's, on the static libraries that scripts/windows.sh cross-builds into
# TRAMONTEL_WINDOWS_DEPS (see cmake/mingw-w64-x86_64.cmake).
find_package(Threads REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_package(Freetype REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation CONFIG)
find_package(FreeGLUT REQUIRED CONFIG)

if(NOT TARGET GLUT::GLUT)
  add_library(GLUT::GLUT INTERFACE IMPORTED)
  set_target_properties(GLUT::GLUT PROPERTIES INTERFACE_LINK_LIBRARIES FreeGLUT::freeglut_static)
endif()

# Named as pkg-config names it on Linux, so that the MIDI layer links the
# same target on both; WinMM is RtMidi's MIDI system here.
find_path(RTMIDI_INCLUDE_DIR rtmidi/RtMidi.h REQUIRED)
find_library(RTMIDI_LIBRARY rtmidi REQUIRED)
if(NOT TARGET PkgConfig::RTMIDI)
  add_library(PkgConfig::RTMIDI UNKNOWN IMPORTED)
  set_target_properties(PkgConfig::RTMIDI PROPERTIES
    IMPORTED_LOCATION ${RTMIDI_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${RTMIDI_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES winmm)
endif()

