# The program's icon in every size a desktop asks for, drawn at build time from our
# one drawing (recursos/varsolin.svg): VARSOLIN_ICONES lists gerado/icone-<size>.png,
# largest first.
find_program(VARSOLIN_RSVG rsvg-convert REQUIRED)

set(VARSOLIN_SVG ${CMAKE_SOURCE_DIR}/recursos/varsolin.svg)
set(VARSOLIN_TAMANHOS_ICONE 256 64 48 32 16)
set(VARSOLIN_ICONES)
foreach(tam IN LISTS VARSOLIN_TAMANHOS_ICONE)
  set(png ${CMAKE_BINARY_DIR}/gerado/icone-${tam}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${VARSOLIN_RSVG} -w ${tam} -h ${tam} ${VARSOLIN_SVG} -o ${png}
    DEPENDS ${VARSOLIN_SVG} VERBATIM)
  list(APPEND VARSOLIN_ICONES ${png})
endforeach()
