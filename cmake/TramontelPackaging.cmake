# Installing Tramontel and packaging it as a Debian package.
#
#   cmake --install <build> --prefix <P>
#
# lays out
#
#   <P>/lib/tramontel/bin/tramontel          the program (app/CMakeLists.txt)
#   <P>/lib/tramontel/Resources/frabk.ttf    its font (resources/CMakeLists.txt)
#   <P>/lib/tramontel/Resources/Tramontel.cfg  its settings file (same)
#   <P>/bin/tramontel -> ../lib/tramontel/bin/tramontel
#   <P>/share/applications/tramontel.desktop
#   <P>/share/man/man1/tramontel.1.gz
#   <P>/share/icons/hicolor/scalable/apps/tramontel.svg (and PNGs when rendered)
#
# The program finds its Resources folder from its own location, resolved
# through /proc/self/exe, so the relative link on the PATH starts it as well.
#
#   cpack -G DEB -B <output folder>     (or: cmake --build <build> --target package)
#
# makes tramontel_<version>_<arch>.deb with the prefix /usr. Everything installed
# belongs to the component "Runtime", and the package holds that component
# only.

set(TRAMONTEL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(tramontel_icon_svg ${TRAMONTEL_PACKAGING_DIR}/tramontel.svg)

# The command on the PATH: a relative symbolic link made once in the build
# tree; install(FILES) installs a link as a link.
set(tramontel_command_link ${CMAKE_BINARY_DIR}/packaging/tramontel)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../lib/tramontel/bin/tramontel ${tramontel_command_link} SYMBOLIC)
install(FILES ${tramontel_command_link} DESTINATION bin COMPONENT Runtime)

install(FILES ${TRAMONTEL_PACKAGING_DIR}/tramontel.desktop
  DESTINATION share/applications COMPONENT Runtime)
install(FILES ${tramontel_icon_svg}
  DESTINATION share/icons/hicolor/scalable/apps COMPONENT Runtime)

# PNG icons for menus that do not draw SVG, rendered by ImageMagick when it is
# there and can read the SVG (tried once, at configure time).
option(TRAMONTEL_PNG_ICONS "Render 48x48 and 128x128 PNG icons with ImageMagick" ON)
if(TRAMONTEL_PNG_ICONS AND NOT DEFINED TRAMONTEL_PNG_ICONS_WORK)
  find_program(TRAMONTEL_CONVERT convert)
  set(works OFF)
  if(TRAMONTEL_CONVERT)
    set(probe ${CMAKE_BINARY_DIR}/packaging/probe.png)
    execute_process(
      COMMAND ${TRAMONTEL_CONVERT} -background none ${tramontel_icon_svg} -resize 16x16 PNG32:${probe}
      RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0 AND EXISTS ${probe})
      set(works ON)
    endif()
    file(REMOVE ${probe})
  endif()
  set(TRAMONTEL_PNG_ICONS_WORK ${works} CACHE INTERNAL "ImageMagick renders the SVG icon")
endif()
if(TRAMONTEL_PNG_ICONS AND TRAMONTEL_PNG_ICONS_WORK)
  set(tramontel_png_icons)
  foreach(size 48 128)
    set(png ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/tramontel.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}
      COMMAND ${TRAMONTEL_CONVERT} -density 288 -background none ${tramontel_icon_svg}
              -resize ${size}x${size} PNG32:${png}
      DEPENDS ${tramontel_icon_svg}
      COMMENT "Rendering the ${size}x${size} icon")
    list(APPEND tramontel_png_icons ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT Runtime)
  endforeach()
  add_custom_target(tramontel_icons ALL DEPENDS ${tramontel_png_icons})
endif()

# The manual page, compressed as Debian keeps manual pages.
set(tramontel_man_page ${CMAKE_BINARY_DIR}/packaging/tramontel.1.gz)
add_custom_command(
  OUTPUT ${tramontel_man_page}
  COMMAND gzip -9 -n -c ${TRAMONTEL_PACKAGING_DIR}/tramontel.1 > ${tramontel_man_page}
  DEPENDS ${TRAMONTEL_PACKAGING_DIR}/tramontel.1
  COMMENT "Compressing the manual page")
add_custom_target(tramontel_man_page ALL DEPENDS ${tramontel_man_page})
install(FILES ${tramontel_man_page} DESTINATION share/man/man1 COMPONENT Runtime)

# The bundled font is DejaVu Sans; its licence asks for its notice to travel
# with it.
set(tramontel_font_notice /usr/share/doc/fonts-dejavu-core/copyright)
if(EXISTS ${tramontel_font_notice})
  install(FILES ${tramontel_font_notice} DESTINATION share/doc/tramontel
    RENAME copyright.frabk.ttf COMPONENT Runtime)
endif()

# The Debian package.
set(TRAMONTEL_PACKAGE_MAINTAINER "Tramontel developers <tramontel@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tramontel)
set(CPACK_PACKAGE_VENDOR Tramontel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TRAMONTEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge from MIDI controllers to OSC over UDP")
set(CPACK_PACKAGE_DESCRIPTION
  "Tramontel opens one MIDI input, preferring a KORG nanoKONTROL, nanoPAD or
nanoKEY, and sends every MIDI message it receives at once as an OSC message
/midi with the channel, the first data byte and the second data byte scaled to
0..1, to a host and UDP port set in its settings file. A small window shows the
destination and the last message sent.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Runtime;/")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TRAMONTEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: computed by dpkg-shlibdeps (dpkg-dev) from the libraries the
# program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")
# The settings file is a configuration file of dpkg's: an upgrade keeps the
# user's edits (asking when the shipped defaults changed as well) and a removal
# leaves it until the package is purged.
set(tramontel_conffiles ${CMAKE_BINARY_DIR}/packaging/conffiles)
file(WRITE ${tramontel_conffiles}
  "${CPACK_PACKAGING_INSTALL_PREFIX}/lib/tramontel/Resources/Tramontel.cfg\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${tramontel_conffiles})

# The source package, should anyone make one, leaves builds and git out.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
