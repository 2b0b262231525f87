# Cross-compiling for Windows x64 from Debian with the mingw-w64 compilers of
# the posix thread model (std::thread and std::mutex need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the compiler's own root and from the prefix
# the Windows script fills (REDISC_WINDOWS_PREFIX), never from the host.
set(CMAKE_FIND_ROOT_PATH $ENV{REDISC_WINDOWS_PREFIX} /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files alone.
set(ENV{PKG_CONFIG_LIBDIR} "$ENV{REDISC_WINDOWS_PREFIX}/lib/pkgconfig:$ENV{REDISC_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")

# The test programs run under Wine.
find_program(REDISC_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(REDISC_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${REDISC_WINE})
endif()

# The static zlib of the prefix, not the DLL Debian's libz-mingw-w64 brings.
set(ZLIB_USE_STATIC_LIBS ON)
