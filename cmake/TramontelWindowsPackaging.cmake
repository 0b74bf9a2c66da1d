# The Windows build's packages, from a clean copy of the portable folder
# (the program, the font and the source's default settings file, not a
# settings file saved into the build's own folder):
#
#   cmake --build <build> --target tramontel_zip        Tramontel-<version>-windows-x64.zip
#   cmake --build <build> --target tramontel_installer  Tramontel-<version>-setup.exe (NSIS)
#   cmake --build <build> --target tramontel_packages   both
#
# The zip holds the folder Tramontel\ (bin\tramontel.exe, Resources\); the
# installer installs the same layout under Program Files
# (packaging/windows/tramontel.nsi).
find_program(TRAMONTEL_ZIP zip REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(TRAMONTEL_MAKENSIS makensis REQUIRED NO_CMAKE_FIND_ROOT_PATH)

set(stage_root ${CMAKE_BINARY_DIR}/package)
set(stage ${stage_root}/Tramontel)
set(zip_file ${CMAKE_BINARY_DIR}/Tramontel-${PROJECT_VERSION}-windows-x64.zip)
set(installer_file ${CMAKE_BINARY_DIR}/Tramontel-${PROJECT_VERSION}-setup.exe)
set(nsis_script ${PROJECT_SOURCE_DIR}/packaging/windows/tramontel.nsi)

add_custom_command(
  OUTPUT ${stage}/bin/tramontel.exe ${stage}/Resources/frabk.ttf ${stage}/Resources/Tramontel.cfg
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/bin ${stage}/Resources
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tramontel> ${stage}/bin/tramontel.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${TRAMONTEL_FONT_SOURCE} ${stage}/Resources/frabk.ttf
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/resources/Tramontel.cfg ${stage}/Resources/Tramontel.cfg
  DEPENDS tramontel ${TRAMONTEL_FONT_SOURCE} ${PROJECT_SOURCE_DIR}/resources/Tramontel.cfg
  COMMENT "Staging the portable folder for the packages")

add_custom_command(
  OUTPUT ${zip_file}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip_file}
  COMMAND ${TRAMONTEL_ZIP} -q -r -X ${zip_file} Tramontel
  WORKING_DIRECTORY ${stage_root}
  DEPENDS ${stage}/bin/tramontel.exe ${stage}/Resources/frabk.ttf ${stage}/Resources/Tramontel.cfg
  COMMENT "Making ${zip_file}")
add_custom_target(tramontel_zip DEPENDS ${zip_file})

add_custom_command(
  OUTPUT ${installer_file}
  COMMAND ${TRAMONTEL_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${stage}
          -DICON=${TRAMONTEL_WINDOWS_ICON} -DOUTFILE=${installer_file} ${nsis_script}
  DEPENDS ${stage}/bin/tramontel.exe ${stage}/Resources/frabk.ttf ${stage}/Resources/Tramontel.cfg
          ${nsis_script} ${TRAMONTEL_WINDOWS_ICON}
  COMMENT "Making ${installer_file}")
add_custom_target(tramontel_installer DEPENDS ${installer_file})

add_custom_target(tramontel_packages DEPENDS tramontel_zip tramontel_installer)
