#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs every Debian package the project needs to build, run and test.
# Idempotent and quick when everything is already there: apt is only asked
# when a package is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache
  # libraries
  qt6-base-dev qt6-declarative-dev qcoro-qt6-dev nlohmann-json3-dev
  # the engine's rule files (YAML: its own format and Sigma)
  libyaml-cpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # QML modules the panel and its tests load at run time
  qml6-module-qtqml qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtqml-workerscript qml6-module-qttest
  libgl1-mesa-dri
  # icons, embedded at build time
  fonts-material-design-icons-iconfont
  # run time: the push client, a session bus for notifications
  curl dbus dbus-x11
  # the engine's kernel event programs: clang for the BPF target, llvm-strip,
  # bpftool for vmlinux.h and the skeleton, libbpf to load them
  clang llvm libbpf-dev bpftool
  # tests: libFuzzer and the sanitizers of the fuzz preset
  libclang-rt-14-dev
  # a fallback font for Chinese, Japanese and Korean text in findings
  fonts-wqy-microhei
  # tests: the accessibility bus and its Python bindings, to read the tree
  at-spi2-core gir1.2-atspi-2.0 python3-gi
  # tests: a virtual display, screenshots, attack simulations on loopback
  xvfb xauth imagemagick socat netcat-openbsd python3 desktop-file-utils appstream libxml2-utils
  # tests: real syslog and Prometheus servers, which the tests start and stop
  # themselves on loopback ports (the product's package needs none of them)
  rsyslog prometheus prometheus-node-exporter
  # the coverage suite's attack variants and its benign workload (rsync and
  # gpg: backups into the watched folder that must not read as encryption)
  gawk ruby xxd openssl zstd xz-utils gzip openssh-client rsync gnupg
  # setcap, for the coverage suite's file capability scenario
  libcap2-bin
  # tests: the Atomic Red Team harness reads the atomics' YAML
  python3-yaml
)
# Installed for the tests alone: their system services are not wanted.
TEST_SERVICES=(prometheus prometheus-node-exporter)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

# A Prometheus server or node exporter that this script brought in would now
# serve this machine's metrics on every interface; the tests run their own.
# One the machine had before is left as it was.
if [ -d /run/systemd/system ]; then
  for s in "${TEST_SERVICES[@]}"; do
    if printf '%s\n' "${missing[@]}" | grep -qx "$s"; then
      $SUDO systemctl disable --now "$s.service" >/dev/null 2>&1 || true
    fi
  done
fi
