# Outside libraries. varsolin_deps is what the core's users see too; varsolin_so is
# for the platform code alone.
add_library(varsolin_deps INTERFACE)
add_library(varsolin_so INTERFACE)

if(WIN32)
  target_link_libraries(varsolin_so INTERFACE ws2_32 iphlpapi)
  # Crypto: libgcrypt from Debian's mingw packages (linked statically), BCrypt for
  # random bytes, crypt32 for DPAPI.
  target_link_libraries(varsolin_so INTERFACE gcrypt gpg-error bcrypt crypt32 ws2_32)
else()
  find_package(PkgConfig REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(nlohmann_json 3.10 REQUIRED)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  target_link_libraries(varsolin_deps INTERFACE nlohmann_json::nlohmann_json)
  target_link_libraries(varsolin_so INTERFACE OpenSSL::Crypto PkgConfig::GTK3)
endif()

# gzip, for the embedded engine. Windows links it statically: no DLL beside the program.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
target_link_libraries(varsolin_so INTERFACE ZLIB::ZLIB)
