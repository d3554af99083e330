# Cross-compiles the Windows build with mingw-w64 (posix thread model, for std::thread).
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARSOLIN_TRIPLO x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARSOLIN_TRIPLO}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARSOLIN_TRIPLO}-g++-posix)
set(CMAKE_RC_COMPILER ${VARSOLIN_TRIPLO}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VARSOLIN_TRIPLO})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static: the executables need no DLL beyond Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
