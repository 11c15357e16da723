#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prepares what the Windows build and its tests under Wine need:
#   - Debian's mingw-w64 (posix threads), wine64 and nsis;
#   - the cross-built Qt for Windows (qtbase + qtdeclarative 6.4.2, QCoro,
#     GoogleTest and the JSON library's headers), unpacked once from ../shared/windows-toolchain into
#     ${XDG_CACHE_HOME:-~/.cache}/tarnwick/mingw-qt (TARNWICK_WINDOWS_TOOLCHAIN_DIR
#     names another folder holding the archive), or taken as it is from
#     TARNWICK_MINGW_QT when that names an unpacked copy;
# Prints the folder to give the `windows` preset as TARNWICK_MINGW_QT (the
# default cache folder needs nothing). Quick when everything is in place.
set -euo pipefail
cd "$(dirname "$0")/.."

# The DejaVu fonts are the GUI tests' fonts under Wine.
PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 nsis
  fonts-dejavu-core)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The shared folder lies beside the clone (../shared); a worktree further
# down finds it in a folder above.
archive_name=mingw-qt-6.4.2-x86_64-w64-mingw32.tar.xz
archive_dir="${TARNWICK_WINDOWS_TOOLCHAIN_DIR:-}"
if [ -z "$archive_dir" ]; then
  dir="$(pwd)"
  archive_dir="$dir/../shared/windows-toolchain"
  while [ "$dir" != / ]; do
    dir="$(dirname "$dir")"
    if [ -f "$dir/shared/windows-toolchain/$archive_name" ]; then
      archive_dir="$dir/shared/windows-toolchain"
      break
    fi
  done
fi
archive="$archive_dir/$archive_name"
root="${TARNWICK_MINGW_QT:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick/mingw-qt}"

if [ ! -f "$root/.unpacked" ]; then
  if [ -n "${TARNWICK_MINGW_QT:-}" ] && [ -d "$root/qt" ]; then
    : # a folder someone unpacked or built by hand: used as it is
  elif [ -f "$archive" ]; then
    echo "Unpacking the Windows Qt into $root" >&2
    mkdir -p "$(dirname "$root")"
    part="$(mktemp -d "$root.XXXXXX")"
    tar -xJf "$archive" -C "$part"
    touch "$part/.unpacked"
    rm -rf "$root"
    mv -T "$part" "$root"
  else
    echo "No Windows Qt: $archive is missing and TARNWICK_MINGW_QT names no unpacked copy." >&2
    exit 1
  fi
fi
for part in qt/lib/cmake/Qt6 qcoro/lib/cmake gtest/lib/cmake/GTest gtest/include/nlohmann; do
  if [ ! -e "$root/$part" ]; then
    echo "$root does not hold the Windows Qt ($part is missing)." >&2
    exit 1
  fi
done

echo "$root"
