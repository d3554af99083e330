# The WebView2 SDK (Windows build only): the NuGet package Microsoft.Web.WebView2 at the
# version pinned in cmake/webview2/restaurar.csproj, restored by `dotnet restore` into
# this build folder. Nothing of it is kept in the repository. Gives:
#   VARSOLIN_WEBVIEW2_INCLUDE  folder of WebView2.h
#   VARSOLIN_WEBVIEW2_LOADER   the x64 WebView2Loader.dll, embedded into the program
#   VARSOLIN_WEBVIEW2_LICENCA  the package's licence text
set(projeto ${CMAKE_SOURCE_DIR}/cmake/webview2/restaurar.csproj)
file(STRINGS ${projeto} linha REGEX "Microsoft.Web.WebView2\" Version=")
string(REGEX REPLACE ".*Version=\"([^\"]+)\".*" "\\1" VARSOLIN_WEBVIEW2_VERSAO "${linha}")
set(pacotes ${CMAKE_BINARY_DIR}/webview2/pacotes)
set(raiz ${pacotes}/microsoft.web.webview2/${VARSOLIN_WEBVIEW2_VERSAO})
set(VARSOLIN_WEBVIEW2_INCLUDE ${raiz}/build/native/include)
set(VARSOLIN_WEBVIEW2_LOADER ${raiz}/build/native/x64/WebView2Loader.dll)
set(VARSOLIN_WEBVIEW2_LICENCA ${raiz}/LICENSE.txt)

if(NOT EXISTS ${VARSOLIN_WEBVIEW2_INCLUDE}/WebView2.h OR NOT EXISTS ${VARSOLIN_WEBVIEW2_LOADER})
  find_program(VARSOLIN_DOTNET dotnet)
  if(NOT VARSOLIN_DOTNET)
    message(FATAL_ERROR "The Windows build needs the WebView2 SDK, restored with the .NET SDK's "
                        "`dotnet restore`, and no `dotnet` is on PATH. Install the .NET SDK (see README, "
                        "\"The Windows build\").")
  endif()
  message(STATUS "Restoring Microsoft.Web.WebView2 ${VARSOLIN_WEBVIEW2_VERSAO} with dotnet")
  # The restore's own files stay in the build folder too, never beside the project file.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1
            ${VARSOLIN_DOTNET} restore ${projeto} --packages ${pacotes}
            -p:BaseIntermediateOutputPath=${CMAKE_BINARY_DIR}/webview2/obj/
    RESULT_VARIABLE r OUTPUT_VARIABLE saida ERROR_VARIABLE saida)
  if(NOT r EQUAL 0 OR NOT EXISTS ${VARSOLIN_WEBVIEW2_INCLUDE}/WebView2.h OR NOT EXISTS ${VARSOLIN_WEBVIEW2_LOADER})
    message(FATAL_ERROR "Could not restore the WebView2 SDK (Microsoft.Web.WebView2 "
                        "${VARSOLIN_WEBVIEW2_VERSAO}) with dotnet restore:\n${saida}")
  endif()
endif()

# WebView2.h includes "EventToken.h"; mingw-w64 spells it in lower case.
set(VARSOLIN_WEBVIEW2_SHIM ${CMAKE_BINARY_DIR}/webview2/shim)
file(WRITE ${VARSOLIN_WEBVIEW2_SHIM}/EventToken.h "#include <eventtoken.h>\n")
