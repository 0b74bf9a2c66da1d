# Copies SOURCE to DESTINATION unless DESTINATION exists: a build never
# overwrites a settings file that the user has saved in the bundle.
if(EXISTS "${SOURCE}" AND NOT EXISTS "${DESTINATION}")
  get_filename_component(folder "${DESTINATION}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${SOURCE}" "${DESTINATION}")
endif()
