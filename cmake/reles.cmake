# The relay list must hold exactly two "ip:port" entries: a server's number is its
# position in the list, so a build with one entry missing or unreadable would
# silently renumber them. Also run as a script by the tests:
#   cmake -DVARSOLIN_RELAYS=... -P cmake/reles.cmake
function(varsolin_verificar_reles valor)
  set(erro "VARSOLIN_RELAYS must be two relay servers as \"ip:port,ip:port\" (IPv4 addresses, ports 1 to 65535), not \"${valor}\"")
  string(REPLACE "," ";" partes "${valor}")
  list(LENGTH partes n)
  if(NOT n EQUAL 2 OR valor MATCHES ";")
    message(FATAL_ERROR "${erro}")
  endif()
  foreach(p IN LISTS partes)
    string(STRIP "${p}" p)
    if(NOT p MATCHES "^([0-9][0-9]?[0-9]?)\\.([0-9][0-9]?[0-9]?)\\.([0-9][0-9]?[0-9]?)\\.([0-9][0-9]?[0-9]?):([0-9][0-9]?[0-9]?[0-9]?[0-9]?)$")
      message(FATAL_ERROR "${erro}")
    endif()
    set(valores "${CMAKE_MATCH_1};${CMAKE_MATCH_2};${CMAKE_MATCH_3};${CMAKE_MATCH_4};${CMAKE_MATCH_5}")
    foreach(i 0 1 2 3 4)
      list(GET valores ${i} v)
      if(v MATCHES "^0[0-9]" OR (i LESS 4 AND v GREATER 255) OR (i EQUAL 4 AND (v LESS 1 OR v GREATER 65535)))
        message(FATAL_ERROR "${erro}")
      endif()
    endforeach()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  varsolin_verificar_reles("${VARSOLIN_RELAYS}")
endif()
