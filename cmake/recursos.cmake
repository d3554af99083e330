# Resources of varsolin.exe through windres: the manifest, icon group 1 made at build
# time from our one drawing (recursos/varsolin.svg), and the version block.
find_program(VARSOLIN_ICOTOOL icotool REQUIRED)

set(pasta ${CMAKE_BINARY_DIR}/gerado)
set(pngs ${VARSOLIN_ICONES})
# The 256-pixel image stays PNG inside the icon, as Windows expects at that size.
list(POP_FRONT pngs grande)
add_custom_command(OUTPUT ${pasta}/varsolin.ico
  COMMAND ${VARSOLIN_ICOTOOL} -c -o ${pasta}/varsolin.ico --raw=${grande} ${pngs}
  DEPENDS ${grande} ${pngs} VERBATIM)

set(VARSOLIN_MANIFESTO ${CMAKE_SOURCE_DIR}/recursos/varsolin.manifest)
set(VARSOLIN_ICONE ${pasta}/varsolin.ico)
configure_file(${CMAKE_SOURCE_DIR}/recursos/varsolin.rc.in ${pasta}/varsolin.rc @ONLY)
set_source_files_properties(${pasta}/varsolin.rc PROPERTIES
  OBJECT_DEPENDS "${pasta}/varsolin.ico;${VARSOLIN_MANIFESTO}")
target_sources(varsolin PRIVATE ${pasta}/varsolin.rc ${pasta}/varsolin.ico)

