#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prepares what the `windows` preset (the cross build, its tests under Wine
# and the installer) needs:
#   - Debian's mingw-w64 (posix threads), wine64, nsis, and the DejaVu fonts
#     the GUI tests use under Wine;
#   - the cross-built Qt for Windows (qtbase + qtdeclarative 6.4.2, QCoro,
#     GoogleTest, the JSON library's headers), unpacked once from
#     ../shared/windows-toolchain (TARNWICK_WINDOWS_TOOLCHAIN_DIR names
#     another folder holding the archive) into
#     ${XDG_CACHE_HOME:-~/.cache}/tarnwick/mingw-qt, or taken as it is from
#     TARNWICK_MINGW_QT when that names an unpacked copy. How that Qt was
#     built is described in the shared folder's README.
# Prints the Qt folder. Quick when everything is in place.
#   --check  changes nothing: exits 0 when everything is in place, else
#            says what is missing and exits 1 (the test command asks this).
set -euo pipefail
cd "$(dirname "$0")/.."
check_only=false
if [ "${1:-}" = --check ]; then
  check_only=true
fi

# The DejaVu fonts are the GUI tests' fonts under Wine.
PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 nsis
  fonts-dejavu-core)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ] && $check_only; then
  echo "Not installed: ${missing[*]}" >&2
  exit 1
fi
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
  elif $check_only; then
    echo "The Windows Qt is not unpacked in $root." >&2
    exit 1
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
