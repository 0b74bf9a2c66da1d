# The Windows build's packages, from a clean copy of the portable folder
# (the program, the font and the source's default settings file, not a
# settings file saved into the build's own folder), with a short readme and
# the licence of every part linked into the program:
#
#   cmake --build <build> --target tramontel_zip        Tramontel-<version>-windows-x64.zip
#   cmake --build <build> --target tramontel_installer  Tramontel-<version>-setup.exe (NSIS)
#   cmake --build <build> --target tramontel_packages   both
#
# The zip holds the folder Tramontel\ (bin\tramontel.exe, Resources\,
# README.txt, licences\); the installer installs the same layout under
# Program Files (packaging/windows/tramontel.nsi).
include(TramontelProjectInfo)

find_program(TRAMONTEL_ZIP zip REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(TRAMONTEL_MAKENSIS makensis REQUIRED NO_CMAKE_FIND_ROOT_PATH)

set(stage_root ${CMAKE_BINARY_DIR}/package)
set(stage ${stage_root}/Tramontel)
set(zip_file ${CMAKE_BINARY_DIR}/Tramontel-${PROJECT_VERSION}-windows-x64.zip)
set(installer_file ${CMAKE_BINARY_DIR}/Tramontel-${PROJECT_VERSION}-setup.exe)
set(nsis_script ${PROJECT_SOURCE_DIR}/packaging/windows/tramontel.nsi)

# The licences, as licences\<part>.txt: the project's own, and for each part
# linked into the program (and the font) the Debian copyright file of the
# package whose source the Windows build compiles (scripts/windows.sh) or
# whose toolchain links it; those hold the licences' full texts.
set(tramontel_windows_licences
  "Tramontel=${PROJECT_SOURCE_DIR}/LICENSE"
  "RtMidi=/usr/share/doc/librtmidi-dev/copyright"
  "oscpack=/usr/share/doc/liboscpack-dev/copyright"
  "POCO=/usr/share/doc/libpoco-dev/copyright"
  "freeglut=/usr/share/doc/freeglut3-dev/copyright"
  "FreeType=/usr/share/doc/libfreetype-dev/copyright"
  "mingw-w64-runtime=/usr/share/doc/mingw-w64-x86-64-dev/copyright"
  "GCC-runtime=/usr/share/doc/gcc-mingw-w64-base/copyright"
  "DejaVu-fonts=/usr/share/doc/fonts-dejavu-core/copyright")
set(licence_copies)
set(licence_files)
foreach(entry IN LISTS tramontel_windows_licences)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 part)
  list(GET entry 1 source)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "The licence of ${part}, ${source}, is missing: "
      "scripts/setup.sh --windows installs its package")
  endif()
  list(APPEND licence_copies COMMAND ${CMAKE_COMMAND} -E copy ${source} ${stage}/licences/${part}.txt)
  list(APPEND licence_files ${source})
endforeach()
set(readme ${CMAKE_BINARY_DIR}/packaging/README.txt)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${readme} @ONLY)

set(staged ${stage}/bin/tramontel.exe ${stage}/Resources/frabk.ttf ${stage}/Resources/Tramontel.cfg
  ${stage}/README.txt)
add_custom_command(
  OUTPUT ${staged}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/bin ${stage}/Resources ${stage}/licences
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tramontel> ${stage}/bin/tramontel.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${TRAMONTEL_FONT_SOURCE} ${stage}/Resources/frabk.ttf
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/resources/Tramontel.cfg ${stage}/Resources/Tramontel.cfg
  COMMAND ${CMAKE_COMMAND} -E copy ${readme} ${stage}/README.txt
  ${licence_copies}
  DEPENDS tramontel ${TRAMONTEL_FONT_SOURCE} ${PROJECT_SOURCE_DIR}/resources/Tramontel.cfg
          ${readme} ${licence_files}
  COMMENT "Staging the portable folder for the packages")

add_custom_command(
  OUTPUT ${zip_file}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip_file}
  COMMAND ${TRAMONTEL_ZIP} -q -r -X ${zip_file} Tramontel
  WORKING_DIRECTORY ${stage_root}
  DEPENDS ${staged}
  COMMENT "Making ${zip_file}")
add_custom_target(tramontel_zip DEPENDS ${zip_file})

add_custom_command(
  OUTPUT ${installer_file}
  COMMAND ${TRAMONTEL_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${stage}
          -DICON=${TRAMONTEL_WINDOWS_ICON} -DOUTFILE=${installer_file}
          -DHOMEPAGE=${TRAMONTEL_HOMEPAGE} ${nsis_script}
  DEPENDS ${staged} ${nsis_script} ${TRAMONTEL_WINDOWS_ICON}
  COMMENT "Making ${installer_file}")
add_custom_target(tramontel_installer DEPENDS ${installer_file})

add_custom_target(tramontel_packages DEPENDS tramontel_zip tramontel_installer)
