# embutir(alvo funcao arquivo): links the file into the target as bytes, returned by
# `std::span<const unsigned char> varsolin::funcao()`. The file may be made by the build.
# PE's assembler has no section stack: go back to .text by name.
if(WIN32)
  set(VARSOLIN_SECAO_CONSTANTES [[.rdata,\"dr\"]])
  set(VARSOLIN_SECAO_VOLTA .text)
else()
  set(VARSOLIN_SECAO_CONSTANTES .rodata)
  set(VARSOLIN_SECAO_VOLTA .previous)
endif()

function(embutir alvo funcao arquivo)
  set(EMBUTIDO_FUNCAO ${funcao})
  set(EMBUTIDO_ARQUIVO ${arquivo})
  set(fonte ${CMAKE_BINARY_DIR}/gerado/embutido_${funcao}.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/embutido.cpp.in ${fonte} @ONLY)
  set_source_files_properties(${fonte} PROPERTIES OBJECT_DEPENDS ${arquivo})
  target_sources(${alvo} PRIVATE ${fonte} ${arquivo})
endfunction()
