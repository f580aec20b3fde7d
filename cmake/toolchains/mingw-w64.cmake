# Cross-compiling for Windows with Debian's mingw-w64 (the posix-thread
# compilers, g++-mingw-w64-x86-64-posix / g++-mingw-w64-i686-posix).
# Included by mingw-w64-x86_64.cmake and mingw-w64-i686.cmake, which set
# VELMORA_MINGW_ARCH first.
#
# Programs and DLLs link the compiler's runtime (libstdc++, libgcc,
# winpthread) statically, so that a test runs under Wine and a program on
# Windows without the compiler's DLLs beside it. Where wine64 is installed, it is the emulator of the x86_64 build: ctest
# runs the tests through it. A 64-bit Linux kernel without 32-bit emulation
# cannot run 32-bit Windows programs under Wine, so the i686 build has none
# and only compiles.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VELMORA_MINGW_ARCH})

set(VELMORA_MINGW_TRIPLE ${VELMORA_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLE}-windres)

# Headers and libraries come from the mingw sysroot and from the folders of
# CMAKE_PREFIX_PATH (the cross-built Qt, liblzma, GoogleTest); programs such
# as Qt's moc come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not hand the build the host's libraries: only the .pc
# files under CMAKE_PREFIX_PATH, which FindPkgConfig adds, and mingw's own.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${VELMORA_MINGW_TRIPLE}/lib/pkgconfig)

# GCC for mingw-w64 keeps the stack aligned to 16 bytes (4 on i686) but
# spills 256- and 512-bit registers with aligned moves, which fault on a slot
# that is not aligned to their size (GCC bug 54412). binutils 2.38 and later
# assemble every aligned vector move as an unaligned one on request: as fast
# on an aligned address, never a fault. Everything built with this file gets
# it (the cached libraries too: scripts/windows builds them again when it
# changes), so that the vector kernels can run on Windows.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(VELMORA_UNALIGNED_VECTOR_MOVES ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

if(VELMORA_MINGW_ARCH STREQUAL "x86_64" AND NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VELMORA_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(VELMORA_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_WINE64})
  endif()
endif()
