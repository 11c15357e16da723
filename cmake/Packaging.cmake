# SPDX-License-Identifier: MIT
# The Debian package: `cpack -G DEB` in a build tree (or `cpack -G DEB
# --config <build>/CPackConfig.cmake -B <out>`) after a full build.
#
# Library dependencies are worked out from the programs by dpkg-shlibdeps;
# what the programs load or run by name is declared here: the QML modules
# the panel imports, Qt's window-system plugin, the icon font, curl for the
# phone push and pkexec for the consent prompt. Findings quote file names,
# titles and command lines in any script: DejaVu covers Latin, Greek,
# Cyrillic, Arabic and Hebrew, and WenQuanYi Micro Hei (1.6 MB, one font
# for Chinese, Japanese kana and Korean hangul) fills in CJK, where the Noto
# CJK fonts would add about 100 MB; a system that has those already
# satisfies the dependency.

set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "The Tarnwick developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "behavioural anti-malware engine with a desktop control panel")
# Lines of the control file's extended description, at most 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Tarnwick watches the programs and network connections of this computer,"
  "reports suspicious behaviour as it happens and moves dangerous files into"
  "a quarantine. The package holds the engine (Tarnwick_engine), its desktop"
  "control panel (tarnwick) and a command-line front (tarnwickctl).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_INSTALL_DIRECTORY tarnwick)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debug information stays in the build tree; it would also carry build paths.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_GENERATOR DEB)

set(TARNWICK_PACKAGE_MAINTAINER "The Tarnwick developers <maintainers@tarnwick.invalid>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARNWICK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(TARNWICK_RUNTIME_DEPENDS
  qml6-module-qtqml
  qml6-module-qtqml-workerscript
  qml6-module-qtquick
  qml6-module-qtquick-controls
  qml6-module-qtquick-layouts
  qml6-module-qtquick-templates
  qml6-module-qtquick-window
  qt6-qpa-plugins
  fonts-material-design-icons-iconfont
  fonts-dejavu-core
  "fonts-wqy-microhei | fonts-noto-cjk"
  curl
  "pkexec | policykit-1")
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS ${TARNWICK_RUNTIME_DEPENDS})
# Wayland sessions run the panel natively with it, through XWayland without.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# conffiles: dpkg keeps an administrator's /etc/default/tarnwick across
# upgrades and removes it only on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
