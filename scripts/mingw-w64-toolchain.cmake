# 64-bit Windows with MinGW-w64, posix threads (the programs use std::thread), against the prefix
# scripts/windows-deps.sh builds: -DQUANDLE_WINDOWS_PREFIX=<prefix>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Read again for every try_compile, where only the environment carries it.
if(QUANDLE_WINDOWS_PREFIX)
    set(ENV{QUANDLE_WINDOWS_PREFIX} "${QUANDLE_WINDOWS_PREFIX}")
elseif(DEFINED ENV{QUANDLE_WINDOWS_PREFIX})
    set(QUANDLE_WINDOWS_PREFIX "$ENV{QUANDLE_WINDOWS_PREFIX}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QUANDLE_WINDOWS_PREFIX})
if(QUANDLE_WINDOWS_PREFIX)
    list(APPEND CMAKE_PREFIX_PATH ${QUANDLE_WINDOWS_PREFIX})
    # Only the prefix's .pc files, never the build machine's.
    set(ENV{PKG_CONFIG_LIBDIR} "${QUANDLE_WINDOWS_PREFIX}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
