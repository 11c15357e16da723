# SPDX-License-Identifier: MIT
# The Windows build (the `windows` preset, cross-built with mingw-w64):
# its programs and tests run under Wine on the build machine.
# Included from the top-level CMakeLists.txt before any target exists, so
# every test program gets the emulator.

# The folders of the mingw runtime DLLs every program and the Windows Qt
# load, where this compiler keeps them (links resolved).
set(TARNWICK_MINGW_RUNTIME_DIRS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  get_filename_component(path ${path} REALPATH)
  get_filename_component(dir ${path} DIRECTORY)
  list(APPEND TARNWICK_MINGW_RUNTIME_DIRS ${dir})
endforeach()
list(REMOVE_DUPLICATES TARNWICK_MINGW_RUNTIME_DIRS)

if(CMAKE_CROSSCOMPILING)
  # A Wine prefix of this build tree's own.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${CMAKE_BINARY_DIR}/wine
    ${TARNWICK_MINGW_QT}/qt ${TARNWICK_MINGW_RUNTIME_DIRS} --)
  # The prefix is made by the build (Wine takes seconds for it), so the
  # first test discovery under ctest does not run out of time.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/wine/system.reg
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR}
    COMMENT "Creating the build's Wine prefix")
  add_custom_target(wine_prefix ALL DEPENDS ${CMAKE_BINARY_DIR}/wine/system.reg)
endif()
