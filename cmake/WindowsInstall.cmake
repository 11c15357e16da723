# SPDX-License-Identifier: MIT
# Where `cmake --install` and the NSIS installer put Tarnwick on Windows:
# one folder (normally C:\Program Files\Tarnwick) holding
#
#   tarnwick.exe, tarnwickctl.exe   the panel and its command-line front
#   Tarnwick_engine.exe             the engine, also registered as the
#                                   TarnwickEngine service (automatic start)
#   *.dll                           the Qt and mingw runtime DLLs they load
#   qt.conf                         points Qt at the two folders below
#   plugins\                        the window-system and style plugins
#   qml\                            the QML modules the panel imports
#   LICENSE.txt
#
# The DLLs are found at install time from the import tables of everything
# installed (the toolchain's objdump), so nothing the programs load is left
# out and nothing else comes along. Included from the top-level
# CMakeLists.txt after every layer.

set(TARNWICK_QT_ROOT ${TARNWICK_MINGW_QT}/qt)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/qt.conf DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES ${TARNWICK_QT_ROOT}/plugins/platforms/qwindows.dll DESTINATION plugins/platforms)
install(FILES ${TARNWICK_QT_ROOT}/plugins/styles/qwindowsvistastyle.dll DESTINATION plugins/styles)
# QtQuick holds Layouts, Window, Templates and Controls with the Basic style;
# QtQml its base types and the worker script the controls use.
install(DIRECTORY ${TARNWICK_QT_ROOT}/qml/QtQml ${TARNWICK_QT_ROOT}/qml/QtQuick DESTINATION qml)

# Search folders for the DLLs: the Windows Qt's, then the compiler's runtime.
set(dll_dirs ${TARNWICK_QT_ROOT}/bin ${TARNWICK_MINGW_RUNTIME_DIRS})
string(REPLACE ";" "|" dll_dirs "${dll_dirs}")
install(CODE "
  execute_process(COMMAND \"${CMAKE_COMMAND}\"
      -DTARNWICK_DEPLOY_DIR=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}
      -DTARNWICK_OBJDUMP=${CMAKE_OBJDUMP}
      -DTARNWICK_STRIP=${CMAKE_STRIP}
      \"-DTARNWICK_DLL_DIRS=${dll_dirs}\"
      -P \"${PROJECT_SOURCE_DIR}/cmake/DeployWindowsRuntime.cmake\"
    RESULT_VARIABLE tarnwick_deployed)
  if(NOT tarnwick_deployed EQUAL 0)
    message(FATAL_ERROR \"Collecting the runtime DLLs failed\")
  endif()
")

# The NSIS installer: `cpack -G NSIS` in the build tree writes
# Tarnwick-<version>-win64.exe, with a Start-menu entry and an uninstaller.
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME Tarnwick)
set(CPACK_PACKAGE_VENDOR "The Tarnwick developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Behavioural anti-malware control panel")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tarnwick)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Tarnwick)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_EXECUTABLES tarnwick Tarnwick)
set(CPACK_NSIS_DISPLAY_NAME Tarnwick)
set(CPACK_NSIS_PACKAGE_NAME Tarnwick)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# A 64-bit installer and uninstaller, like the programs they carry (NSIS
# makes 32-bit ones unless told; those need a 32-bit Windows layer, which
# Debian's wine64 lacks). CPack's script template puts this text among its
# header definitions; makensis's own -X option cannot be handed an argument
# with a space through CPack.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALLED_ICON_NAME tarnwick.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_STRIP_FILES TRUE)
# The engine registers itself as a service that starts at boot; the
# uninstaller stops and removes it before the files go (an upgrade runs the
# old uninstaller first, so a running engine never blocks the new files).
# CPack hands these texts through two rounds of unescaping.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS
  "ExecWait '\\\"$INSTDIR\\\\Tarnwick_engine.exe\\\" install-service'")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
  "ExecWait '\\\"$INSTDIR\\\\Tarnwick_engine.exe\\\" uninstall-service'")
include(CPack)
