# The application icon (packaging/velmora.svg) rendered as a PNG of SIZE
# pixels square at build time with librsvg's rsvg-convert, into OUTPUT: the
# freedesktop icon theme's sizes and the Windows icon are made from these.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
function(velmora_render_icon size output)
  set(svg ${PROJECT_SOURCE_DIR}/packaging/velmora.svg)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --format=png --output=${output} ${svg}
    DEPENDS ${svg}
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
endfunction()
