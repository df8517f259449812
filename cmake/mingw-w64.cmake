# Cross build of emp.exe for 64-bit Windows with Debian's mingw-w64:
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64.cmake
# The -posix compilers are named: the plain x86_64-w64-mingw32-g++ may point
# to the win32-threads variant, which lacks std::mutex and std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(EMP_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${EMP_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EMP_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${EMP_MINGW}-windres)

# Only the cross sysroot is searched for headers and libraries; programs
# (the host's tools) are searched on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${EMP_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Fully static: with only -static-libstdc++ -static-libgcc the program still
# needs libwinpthread-1.dll, and without it exits at once printing nothing.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Built programs (the unit tests, and their listing at build time) run under
# wine, in a prefix of the build folder: a first start elsewhere would make
# one of about 700 MB in the home folder.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
    /usr/lib/wine/wine64)
