# The Windows program's resources: its icon, rendered from the SVG icon of
# packaging/ (rsvg-convert, then ImageMagick gathers the sizes into one
# .ico), and its version information (packaging/windows/tramontel.rc.in).
enable_language(RC)
find_program(TRAMONTEL_RSVG_CONVERT rsvg-convert REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(TRAMONTEL_CONVERT convert REQUIRED NO_CMAKE_FIND_ROOT_PATH)

set(icon_svg ${PROJECT_SOURCE_DIR}/packaging/tramontel.svg)
set(icon_dir ${CMAKE_BINARY_DIR}/packaging/windows)
set(TRAMONTEL_WINDOWS_ICON ${icon_dir}/tramontel.ico)
set(icon_pngs)
set(render_commands)
foreach(size 16 32 48 256)
  list(APPEND icon_pngs ${icon_dir}/tramontel-${size}.png)
  list(APPEND render_commands
    COMMAND ${TRAMONTEL_RSVG_CONVERT} -w ${size} -h ${size} -o ${icon_dir}/tramontel-${size}.png ${icon_svg})
endforeach()
add_custom_command(
  OUTPUT ${TRAMONTEL_WINDOWS_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
  ${render_commands}
  COMMAND ${TRAMONTEL_CONVERT} ${icon_pngs} ${TRAMONTEL_WINDOWS_ICON}
  DEPENDS ${icon_svg}
  COMMENT "Rendering the Windows icon")
add_custom_target(tramontel_windows_icon DEPENDS ${TRAMONTEL_WINDOWS_ICON})

set(resource_file ${icon_dir}/tramontel.rc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tramontel.rc.in ${resource_file} @ONLY)
set_source_files_properties(${resource_file} PROPERTIES OBJECT_DEPENDS ${TRAMONTEL_WINDOWS_ICON})
target_sources(tramontel PRIVATE ${resource_file})
add_dependencies(tramontel tramontel_windows_icon)
