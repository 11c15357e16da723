# SPDX-License-Identifier: MIT
# Where `cmake --install` puts Tarnwick, laid out like any desktop program:
#
#   bin/                                  tarnwick, tarnwickctl, Tarnwick_engine
#   share/applications/                   tarnwick.desktop
#   share/icons/hicolor/256x256/apps/     tarnwick.png
#   share/metainfo/                       org.tarnwick.Tarnwick.metainfo.xml
#   share/polkit-1/actions/               org.tarnwick.engine.policy
#   lib/systemd/system/                   tarnwick-engine.service (never enabled here)
#   share/doc/tarnwick/                   copyright
#   share/doc/tarnwick/examples/          rsyslog relay and collector, Prometheus rules
#   /etc/default/tarnwick                 the service's extra options (for the /usr
#                                         prefix; <prefix>/etc/default otherwise)
#
# The engine sits beside the panel, the first place the panel looks for it.
# The tray images and the product icon are compiled into the panel, so it
# needs no asset folder on disk; the icon is installed once more for the menu.
#
# Included from the top-level CMakeLists.txt after every layer, so the
# programs' targets exist when they are built; each is guarded because a
# partial tree may lack one.

set(TARNWICK_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

foreach(program tarnwick tarnwickctl Tarnwick_engine)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES ${TARNWICK_PACKAGING_DIR}/tarnwick.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/tarnwick.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarnwick RENAME copyright)
install(FILES
  ${TARNWICK_PACKAGING_DIR}/examples/tarnwick-forward.conf
  ${TARNWICK_PACKAGING_DIR}/examples/tarnwick-central.conf
  ${TARNWICK_PACKAGING_DIR}/examples/tarnwick.rules.yml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarnwick/examples)

# The service's options file lives under /etc for the /usr prefix (as
# packages have it) and under <prefix>/etc otherwise, known only at install
# time. An options file already there is the administrator's and is kept.
set(TARNWICK_SYSCONF_CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(TARNWICK_SYSCONF_DIR \"/etc\")
  else()
    set(TARNWICK_SYSCONF_DIR \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()
  set(TARNWICK_DEFAULTS_FILE \"\${TARNWICK_SYSCONF_DIR}/default/tarnwick\")
")
install(CODE "
  ${TARNWICK_SYSCONF_CODE}
  set(tarnwick_file \"\$ENV{DESTDIR}\${TARNWICK_DEFAULTS_FILE}\")
  if(EXISTS \"\${tarnwick_file}\")
    message(STATUS \"Keeping: \${tarnwick_file}\")
  else()
    message(STATUS \"Installing: \${tarnwick_file}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${TARNWICK_SYSCONF_DIR}/default\")
    file(COPY_FILE \"${TARNWICK_PACKAGING_DIR}/tarnwick.default\" \"\${tarnwick_file}\")
    file(CHMOD \"\${tarnwick_file}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${TARNWICK_DEFAULTS_FILE}\")
")

# Three files name the installed engine, its options file or the version,
# and the prefix is only known at install time (`cmake --install --prefix`,
# CPack's /usr), so they are filled in then and written straight to their
# place, recorded in the install manifest like every other installed file.
set(TARNWICK_INSTALL_TEMPLATES
  "org.tarnwick.engine.policy.in|${CMAKE_INSTALL_DATADIR}/polkit-1/actions"
  "org.tarnwick.Tarnwick.metainfo.xml.in|${CMAKE_INSTALL_DATADIR}/metainfo"
  "tarnwick-engine.service.in|lib/systemd/system")
foreach(entry ${TARNWICK_INSTALL_TEMPLATES})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 template)
  list(GET entry 1 destination)
  string(REGEX REPLACE "\\.in$" "" name "${template}")
  install(CODE "
    ${TARNWICK_SYSCONF_CODE}
    set(TARNWICK_ENGINE_INSTALL_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/Tarnwick_engine\")
    set(TARNWICK_APPLY_INSTALL_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/tarnwick/tarnwick-apply\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    file(READ \"${TARNWICK_PACKAGING_DIR}/${template}\" tarnwick_text)
    string(CONFIGURE \"\${tarnwick_text}\" tarnwick_text @ONLY)
    set(tarnwick_file \"\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${tarnwick_file}\")
    file(WRITE \"\$ENV{DESTDIR}\${tarnwick_file}\" \"\${tarnwick_text}\")
    file(CHMOD \"\$ENV{DESTDIR}\${tarnwick_file}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${tarnwick_file}\")
  ")
endforeach()
