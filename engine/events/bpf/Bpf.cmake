# SPDX-License-Identifier: MIT
# The engine's kernel side: tarnwick.bpf.c compiled for the BPF target with
# clang, against a vmlinux.h that bpftool dumps from the build machine's
# kernel types (CO-RE relocates it to the running kernel's at load), turned
# into a skeleton header by bpftool and linked through libbpf. Nothing of it
# is kept in the tree. Without clang, bpftool, libbpf or the kernel's BTF the
# engine is built without it and runs on its netlink and /proc fallback.
# Defines the static library `tarnwick_bpf` either way.
enable_language(C)

option(TARNWICK_BPF "Build the engine's BPF event source when the tools are there" ON)
set(TARNWICK_BTF_FILE /sys/kernel/btf/vmlinux CACHE FILEPATH "Kernel BTF that vmlinux.h is generated from")

set(bpf_dir ${CMAKE_CURRENT_LIST_DIR})
set(bpf_missing "")
if(TARNWICK_BPF)
  find_program(TARNWICK_BPF_CLANG NAMES clang clang-16 clang-15 clang-14)
  find_program(TARNWICK_BPFTOOL NAMES bpftool PATHS /usr/sbin /sbin)
  find_program(TARNWICK_LLVM_STRIP NAMES llvm-strip llvm-strip-16 llvm-strip-15 llvm-strip-14)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(LIBBPF QUIET IMPORTED_TARGET libbpf)
  endif()
  if(NOT TARNWICK_BPF_CLANG)
    list(APPEND bpf_missing "clang")
  endif()
  if(NOT TARNWICK_BPFTOOL)
    list(APPEND bpf_missing "bpftool")
  endif()
  if(NOT LIBBPF_FOUND)
    list(APPEND bpf_missing "libbpf (libbpf-dev)")
  endif()
  if(NOT EXISTS ${TARNWICK_BTF_FILE})
    list(APPEND bpf_missing "kernel BTF (${TARNWICK_BTF_FILE})")
  endif()
else()
  list(APPEND bpf_missing "TARNWICK_BPF=OFF")
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
  set(bpf_arch x86)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  set(bpf_arch arm64)
else()
  list(APPEND bpf_missing "support for ${CMAKE_SYSTEM_PROCESSOR}")
endif()

add_library(tarnwick_bpf STATIC ${bpf_dir}/tw_bpf.c ${bpf_dir}/tw_bpf.h ${bpf_dir}/tw_events.h)
target_include_directories(tarnwick_bpf PUBLIC ${bpf_dir})

if(bpf_missing STREQUAL "")
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/bpf)
  file(MAKE_DIRECTORY ${gen})
  add_custom_command(OUTPUT ${gen}/vmlinux.h
    COMMAND sh -c "\"$1\" btf dump file \"$2\" format c > \"$3.tmp\" && mv \"$3.tmp\" \"$3\"" sh
            ${TARNWICK_BPFTOOL} ${TARNWICK_BTF_FILE} ${gen}/vmlinux.h
    COMMENT "Dumping the kernel's types into vmlinux.h"
    VERBATIM)
  set(strip_step "")
  if(TARNWICK_LLVM_STRIP)
    # DWARF is not needed at run time; the BTF that CO-RE needs stays.
    set(strip_step COMMAND ${TARNWICK_LLVM_STRIP} -g ${gen}/tarnwick.bpf.o)
  endif()
  add_custom_command(OUTPUT ${gen}/tarnwick.bpf.o
    # -mcpu=v3: atomic compare-and-exchange (kernel 5.12, below the 5.17
    # the exec program needs anyway). No build or source path may end up in the object the engine carries
    # (its BTF names the files it was built from).
    COMMAND ${TARNWICK_BPF_CLANG} -g -O2 -target bpf -mcpu=v3 -D__TARGET_ARCH_${bpf_arch}
            -ffile-prefix-map=${bpf_dir}=engine/bpf -ffile-prefix-map=${gen}=bpf -fdebug-compilation-dir=.
            -I${gen} -I${bpf_dir} -c ${bpf_dir}/tarnwick.bpf.c -o ${gen}/tarnwick.bpf.o
    ${strip_step}
    DEPENDS ${bpf_dir}/tarnwick.bpf.c ${bpf_dir}/tw_events.h ${gen}/vmlinux.h
    COMMENT "Compiling the BPF programs"
    VERBATIM)
  add_custom_command(OUTPUT ${gen}/tarnwick.skel.h
    COMMAND sh -c "\"$1\" gen skeleton \"$2\" name tarnwick_bpf > \"$3.tmp\" && mv \"$3.tmp\" \"$3\"" sh
            ${TARNWICK_BPFTOOL} ${gen}/tarnwick.bpf.o ${gen}/tarnwick.skel.h
    DEPENDS ${gen}/tarnwick.bpf.o
    COMMENT "Generating the BPF skeleton"
    VERBATIM)
  target_sources(tarnwick_bpf PRIVATE ${gen}/tarnwick.skel.h)
  target_include_directories(tarnwick_bpf PRIVATE ${gen})
  target_compile_definitions(tarnwick_bpf PRIVATE TARNWICK_HAVE_BPF=1)
  # The skeleton carries the object as one long string literal.
  set_source_files_properties(${bpf_dir}/tw_bpf.c PROPERTIES COMPILE_OPTIONS -Wno-overlength-strings)
  target_link_libraries(tarnwick_bpf PRIVATE PkgConfig::LIBBPF)
  message(STATUS "Tarnwick engine: BPF event source on (${TARNWICK_BPF_CLANG}, ${TARNWICK_BPFTOOL}, libbpf ${LIBBPF_VERSION})")
else()
  list(JOIN bpf_missing ", " bpf_missing_text)
  message(STATUS "Tarnwick engine: no BPF event source (missing: ${bpf_missing_text}); "
                 "the engine is built with its netlink and /proc fallback only")
endif()
