# The Debian package, built by the target "pacote" into build/pacote/: what the install
# rules put in place (the program, its menu entry and icons) plus the package's own
# documents, its dependencies, and the postinst that gives the program CAP_NET_ADMIN.
# The player starts it from the menu as themself; nothing runs as root.
# lintian (scripts/testar.sh) finds no error or warning; its info-level tags (no bind-now,
# no fortify, a .comment section) belong to the build's hardening flags.
find_program(VARSOLIN_GZIP gzip REQUIRED)
find_program(VARSOLIN_DPKG dpkg REQUIRED)
execute_process(COMMAND ${VARSOLIN_DPKG} --print-architecture OUTPUT_VARIABLE arquitetura
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(VARSOLIN_MANTENEDOR "Varsolin <contato@varsolin.com.br>" CACHE STRING "The Debian package's maintainer")

# Debian wants the changelog and the manual page compressed, without name or time stamp.
set(docs_pacote)
foreach(doc changelog varsolin.1)
  set(gz ${CMAKE_BINARY_DIR}/gerado/${doc}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${VARSOLIN_GZIP} -9nc ${CMAKE_SOURCE_DIR}/recursos/debian/${doc} > ${gz}
    DEPENDS ${CMAKE_SOURCE_DIR}/recursos/debian/${doc})
  list(APPEND docs_pacote ${gz})
endforeach()
add_custom_target(docs_pacote ALL DEPENDS ${docs_pacote})
install(FILES ${CMAKE_BINARY_DIR}/gerado/changelog.gz recursos/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varsolin)
install(FILES ${CMAKE_BINARY_DIR}/gerado/varsolin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varsolin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/pacote)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${arquitetura})
set(CPACK_DEBIAN_FILE_NAME varsolin_${PROJECT_VERSION}_${arquitetura}.deb)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VARSOLIN_MANTENEDOR})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://varsolin.com.br/)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "segura a conexão do Tibia quando uma das internets cai")
# The synopsis is the summary above; CPack indents these lines and turns the blank one
# into the paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "O Varsolin leva as conexões do jogo por um adaptador virtual e as
envia por todas as internets do PC ao mesmo tempo (cabo, Wi-Fi, celular)
até um servidor de retransmissão; a primeira cópia de cada resposta vale,
e a queda de uma internet não derruba o personagem.

Roda como o próprio jogador: a instalação dá ao programa só a permissão
de administrar a rede (CAP_NET_ADMIN).")
# The libraries from dpkg-shlibdeps; setcap for the postinst. GTK and WebKit are named
# here: the window's program that loads them is carried inside the executable, where
# dpkg-shlibdeps does not look.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcap2-bin, libgtk-3-0 (>= ${GTK3_VERSION}), libwebkit2gtk-4.1-0 (>= ${WEBKIT_VERSION})")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/recursos/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

set(VARSOLIN_PACOTE ${CPACK_PACKAGE_DIRECTORY}/${CPACK_DEBIAN_FILE_NAME})
# Not "package", which builds everything (tests too) first.
add_custom_target(pacote
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  DEPENDS varsolin icones docs_pacote
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  VERBATIM)
