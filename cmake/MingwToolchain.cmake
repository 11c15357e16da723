# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows: Debian's mingw-w64 (posix threads) and the
# Windows Qt that scripts/windows-toolchain.sh prepares (Qt, QCoro and
# GoogleTest for x86_64-w64-mingw32). TARNWICK_MINGW_QT names that folder;
# by default it is the script's cache folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNWICK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER /usr/bin/${TARNWICK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${TARNWICK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${TARNWICK_MINGW_TRIPLE}-windres)
set(CMAKE_AR /usr/bin/${TARNWICK_MINGW_TRIPLE}-ar)
set(CMAKE_RANLIB /usr/bin/${TARNWICK_MINGW_TRIPLE}-ranlib)
set(CMAKE_OBJDUMP /usr/bin/${TARNWICK_MINGW_TRIPLE}-objdump)
set(CMAKE_STRIP /usr/bin/${TARNWICK_MINGW_TRIPLE}-strip)

if(NOT TARNWICK_MINGW_QT)
  if(DEFINED ENV{TARNWICK_MINGW_QT} AND NOT "$ENV{TARNWICK_MINGW_QT}" STREQUAL "")
    set(TARNWICK_MINGW_QT "$ENV{TARNWICK_MINGW_QT}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(TARNWICK_MINGW_QT "$ENV{XDG_CACHE_HOME}/tarnwick/mingw-qt")
  else()
    set(TARNWICK_MINGW_QT "$ENV{HOME}/.cache/tarnwick/mingw-qt")
  endif()
endif()
if(NOT EXISTS "${TARNWICK_MINGW_QT}/qt/lib/cmake/Qt6")
  message(FATAL_ERROR "No Windows Qt in ${TARNWICK_MINGW_QT}: run scripts/windows-toolchain.sh first "
                      "(or set TARNWICK_MINGW_QT to an unpacked copy).")
endif()
# try_compile projects read this file again: hand them the folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNWICK_MINGW_QT)

# Search the mingw sysroot and the Windows Qt, never the Linux system; host
# programs (Qt's moc and rcc, shells) still come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TARNWICK_MINGW_TRIPLE} ${TARNWICK_MINGW_QT}/qt ${TARNWICK_MINGW_QT}/qcoro
  ${TARNWICK_MINGW_QT}/gtest)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
