# Outside libraries. varsolin_deps is what the core's users see too; varsolin_so is
# for the platform code alone.
add_library(varsolin_deps INTERFACE)
add_library(varsolin_so INTERFACE)

if(WIN32)
  # Header-only libraries come from a copy of their headers, never from the build
  # machine's /usr/include (which would also bring Linux's own headers in).
  find_file(VARSOLIN_NLOHMANN nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  get_filename_component(origem "${VARSOLIN_NLOHMANN}" DIRECTORY)
  file(COPY "${origem}" DESTINATION ${CMAKE_BINARY_DIR}/terceiros/include)
  target_include_directories(varsolin_deps SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/terceiros/include)
  # Crypto: libgcrypt from Debian's mingw-w64 package (linked statically), BCrypt for
  # random bytes, crypt32 for DPAPI.
  find_library(VARSOLIN_GCRYPT NAMES libgcrypt.a REQUIRED)
  find_library(VARSOLIN_GPGERROR NAMES libgpg-error.a REQUIRED)
  target_link_libraries(varsolin_so INTERFACE ${VARSOLIN_GCRYPT} ${VARSOLIN_GPGERROR} ws2_32 iphlpapi bcrypt crypt32 winhttp shell32 ole32 uuid)
else()
  find_package(PkgConfig REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(CURL REQUIRED)
  find_package(nlohmann_json 3.10 REQUIRED)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  target_link_libraries(varsolin_deps INTERFACE nlohmann_json::nlohmann_json)
  target_link_libraries(varsolin_so INTERFACE CURL::libcurl OpenSSL::SSL OpenSSL::Crypto)
  # GTK and WebKit: for the window's program alone (src/plataforma/linux/gtk).
  add_library(varsolin_gtk INTERFACE)
  target_link_libraries(varsolin_gtk INTERFACE PkgConfig::GTK3 PkgConfig::WEBKIT)
endif()

# gzip, for the embedded engine. Windows links it statically: no DLL beside the program.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
target_link_libraries(varsolin_so INTERFACE ZLIB::ZLIB)
