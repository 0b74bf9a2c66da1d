# Installing Tramontel and packaging it as a Debian package.
#
#   cmake --install <build> --prefix <P>
#
# lays out
#
#   <P>/libexec/tramontel/bin/tramontel                 the program
#   <P>/libexec/tramontel/Resources/frabk.ttf      -> /usr/share/fonts/.../DejaVuSans.ttf
#   <P>/libexec/tramontel/Resources/Tramontel.cfg  -> <E>/tramontel/Tramontel.cfg
#   <E>/tramontel/Tramontel.cfg                         the default settings
#   <P>/bin/tramontel -> ../libexec/tramontel/bin/tramontel
#   <P>/share/applications/tramontel.desktop
#   <P>/share/metainfo/org.tramontel.tramontel.metainfo.xml   (AppStream)
#   <P>/share/man/man1/tramontel.1.gz
#   <P>/share/icons/hicolor/scalable/apps/tramontel.svg (and PNGs when rendered)
#   <P>/share/doc/tramontel/copyright, changelog.gz
#
# where <E> is /etc for the prefix /usr, else <P>/etc. The program finds its
# Resources folder from its own location, resolved through /proc/self/exe,
# so the relative link on the PATH starts it as well.
#
#   cpack -G DEB -B <output folder>     (or: cmake --build <build> --target package)
#
# makes tramontel_<version>_<arch>.deb with the prefix /usr. Everything installed
# belongs to the component "Runtime", and the package holds that component
# only.
include(TramontelProjectInfo)

set(TRAMONTEL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(tramontel_icon_svg ${TRAMONTEL_PACKAGING_DIR}/tramontel.svg)
set(tramontel_bundle libexec/tramontel)
set(tramontel_metainfo_id org.tramontel.tramontel)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)

# The program, stripped as Debian strips programs when the installation
# strips (cpack does): strip alone leaves the .comment and .note sections.
install(TARGETS tramontel RUNTIME DESTINATION ${tramontel_bundle}/bin COMPONENT Runtime)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${tramontel_bundle}/bin/tramontel\")
  endif()" COMPONENT Runtime)

# The settings file and the font. The font is the one of the fonts-dejavu-core
# package the build found (TRAMONTEL_FONT_SOURCE), linked rather than copied.
install(CODE "
  set(tramontel_font \"${TRAMONTEL_FONT_SOURCE}\")
  set(tramontel_settings_source \"${PROJECT_SOURCE_DIR}/resources/Tramontel.cfg\")
  set(tramontel_bundle \"${tramontel_bundle}\")" COMPONENT Runtime)
install(CODE [[
  set(tramontel_etc "${CMAKE_INSTALL_PREFIX}/etc")
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(tramontel_etc /etc)
  endif()
  set(tramontel_resources "${CMAKE_INSTALL_PREFIX}/${tramontel_bundle}/Resources")
  # file(INSTALL) puts DESTDIR in front of the destination itself.
  file(INSTALL ${tramontel_settings_source} DESTINATION ${tramontel_etc}/tramontel)
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${tramontel_resources}")
  # A link to a file below the prefix is relative, any other absolute, as
  # Debian wants links within /usr and links from /usr to /etc.
  foreach(link Tramontel.cfg frabk.ttf)
    if(link STREQUAL "frabk.ttf")
      set(target ${tramontel_font})
    else()
      set(target ${tramontel_etc}/tramontel/Tramontel.cfg)
    endif()
    string(FIND "${target}" "${CMAKE_INSTALL_PREFIX}/" below)
    if(below EQUAL 0)
      file(RELATIVE_PATH target ${tramontel_resources} ${target})
    endif()
    message(STATUS "Installing: $ENV{DESTDIR}${tramontel_resources}/${link} -> ${target}")
    file(CREATE_LINK ${target} "$ENV{DESTDIR}${tramontel_resources}/${link}" SYMBOLIC)
  endforeach()
]] COMPONENT Runtime)

# The command on the PATH: a relative symbolic link made once in the build
# tree; install(FILES) installs a link as a link.
set(tramontel_command_link ${CMAKE_BINARY_DIR}/packaging/tramontel)
file(CREATE_LINK ../${tramontel_bundle}/bin/tramontel ${tramontel_command_link} SYMBOLIC)
install(FILES ${tramontel_command_link} DESTINATION bin COMPONENT Runtime)

install(FILES ${TRAMONTEL_PACKAGING_DIR}/tramontel.desktop
  DESTINATION share/applications COMPONENT Runtime)
install(FILES ${tramontel_icon_svg}
  DESTINATION share/icons/hicolor/scalable/apps COMPONENT Runtime)

# The AppStream file, for software centres: the release and its date come
# from the changelog (TramontelProjectInfo.cmake).
set(tramontel_metainfo ${CMAKE_BINARY_DIR}/packaging/${tramontel_metainfo_id}.metainfo.xml)
configure_file(${TRAMONTEL_PACKAGING_DIR}/tramontel.metainfo.xml.in ${tramontel_metainfo} @ONLY)
install(FILES ${tramontel_metainfo} DESTINATION share/metainfo COMPONENT Runtime)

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

# The manual page with this version and its date, and the changelog,
# compressed as Debian keeps them.
set(tramontel_man_source ${CMAKE_BINARY_DIR}/packaging/tramontel.1)
configure_file(${TRAMONTEL_PACKAGING_DIR}/tramontel.1.in ${tramontel_man_source} @ONLY)
set(tramontel_man_page ${CMAKE_BINARY_DIR}/packaging/tramontel.1.gz)
set(tramontel_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${tramontel_man_page}
  COMMAND gzip -9 -n -c ${tramontel_man_source} > ${tramontel_man_page}
  DEPENDS ${tramontel_man_source}
  COMMENT "Compressing the manual page")
add_custom_command(
  OUTPUT ${tramontel_changelog}
  COMMAND gzip -9 -n -c ${TRAMONTEL_CHANGELOG} > ${tramontel_changelog}
  DEPENDS ${TRAMONTEL_CHANGELOG}
  COMMENT "Compressing the changelog")
add_custom_target(tramontel_man_page ALL DEPENDS ${tramontel_man_page} ${tramontel_changelog})
install(FILES ${tramontel_man_page} DESTINATION share/man/man1 COMPONENT Runtime)
install(FILES ${TRAMONTEL_PACKAGING_DIR}/copyright ${tramontel_changelog}
  DESTINATION share/doc/tramontel COMPONENT Runtime)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tramontel)
set(CPACK_PACKAGE_VENDOR Tramontel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TRAMONTEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge from MIDI controllers to OSC over UDP")
# Debian's long description: lines of the control file's own form (each
# starts with a blank; " ." is an empty line), made by cpack from this text.
set(CPACK_PACKAGE_DESCRIPTION
  "Tramontel sends every MIDI message of a controller at once as one Open
Sound Control message over UDP, to Pd, SuperCollider, Max or any other OSC
program: /midi with the channel, the first data byte and the second data
byte scaled to 0..1, or an address per kind of message (/midi/note_on,
/midi/cc, ...). It takes the device named in its settings, else a KORG
nanoKONTROL, nanoPAD or nanoKEY, else the first controller it finds, on the
ALSA sequencer or on JACK, and follows it while it is unplugged and plugged
in again. It reads several controllers at once, each under a short alias,
sends to several destinations (multicast groups included), and plays OSC
messages it receives back to the controllers. A small window shows the
destination, the devices and the last message sent; edits of the settings
file apply while it runs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The installation runs with DESTDIR and the real prefix, so that the
# settings file goes to /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Runtime;/")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TRAMONTEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TRAMONTEL_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: computed by dpkg-shlibdeps (dpkg-dev) from the libraries the
# program links, and the package of the font it links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")
# The settings file under /etc is a configuration file of dpkg's: an upgrade
# keeps the administrator's edits (asking when the shipped defaults changed
# as well) and a removal leaves it until the package is purged.
set(tramontel_conffiles ${CMAKE_BINARY_DIR}/packaging/conffiles)
file(WRITE ${tramontel_conffiles} "/etc/tramontel/Tramontel.cfg\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${tramontel_conffiles})

# The source package, should anyone make one, leaves builds and git out.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
