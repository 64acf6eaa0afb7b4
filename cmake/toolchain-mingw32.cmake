# 32-bit Windows, cross compiled with MinGW-w64 (posix threads), run with Wine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_hanjadb_mingw_triple i686-w64-mingw32)

# The posix thread variant: the win32 one has no std::mutex / std::thread in GCC 12.
set(CMAKE_C_COMPILER ${_hanjadb_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_hanjadb_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_hanjadb_mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_hanjadb_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)
