#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package from the build tree and inspects it: its fields,
# its declared dependencies, its files and its maintainer scripts.
#
# usage: check-deb.sh BUILD_DIR SOURCE_DIR WORK_DIR VERSION
set -euo pipefail

build=$1
source=$2
work=$3
version=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
fi
shopt -s nullglob
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one package, found ${#debs[@]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "tarnwick_${version}_${arch}.deb" ] || fail "unexpected file name $(basename "$deb")"

# --- control fields ----------------------------------------------------------

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tarnwick ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

# What the programs load or run by name, and what the libraries they link
# to come from (the latter worked out by dpkg-shlibdeps).
depends=$(field Depends)
echo "Depends: $depends"
declared=(
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick
  qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-templates qml6-module-qtquick-window
  qt6-qpa-plugins fonts-material-design-icons-iconfont fonts-dejavu-core fonts-wqy-microhei curl pkexec
  libc6 libqt6core6 libqt6gui6 libqt6qml6 libqt6quick6 libqt6widgets6 libqt6dbus6
)
for dep in "${declared[@]}"; do
  # A whole package name, alone or as one choice of an alternative.
  printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//' | grep -qx "$dep" ||
    fail "Depends lacks $dep"
done

# The syslog and Prometheus servers are for the tests and for fleets that run
# them already: the package neither needs nor recommends them.
for field_name in Depends Recommends Suggests; do
  if field "$field_name" | grep -E 'rsyslog|prometheus'; then
    fail "$field_name names a syslog or Prometheus server"
  fi
done

# --- files -------------------------------------------------------------------

dpkg-deb -c "$deb" >"$work/contents"
for f in usr/bin/tarnwick usr/bin/tarnwickctl usr/bin/Tarnwick_engine usr/libexec/tarnwick/tarnwick-apply \
  usr/share/applications/tarnwick.desktop usr/share/icons/hicolor/256x256/apps/tarnwick.png \
  usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml \
  usr/share/polkit-1/actions/org.tarnwick.engine.policy \
  usr/lib/systemd/system/tarnwick-engine.service usr/share/doc/tarnwick/copyright \
  usr/share/doc/tarnwick/examples/tarnwick.rules.yml etc/default/tarnwick; do
  grep -qE "[[:space:]]\./$f\$" "$work/contents" || fail "the package lacks /$f"
done
# Everything belongs to root and lives under /usr, but for the service's
# options file, a conffile: kept with an administrator's changes across
# upgrades, removed on purge.
if awk '$2 != "root/root"' "$work/contents" | grep .; then fail "files not owned by root"; fi
if awk '{print $NF}' "$work/contents" | grep -vE '^\./$|^\./usr(/|$)|^\./etc/$|^\./etc/default/$|^\./etc/default/tarnwick$'; then
  fail "files outside /usr"
fi
if grep -E '_CPack_Packages|/build/' "$work/contents"; then fail "build paths in the file list"; fi

# No build or source path inside any file: the programs are stripped of the
# debug information that would carry them.
dpkg-deb -x "$deb" "$work/x"
if grep -rlF -e "$build" -e "$source" "$work/x"; then fail "build paths inside packaged files"; fi
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/bin/Tarnwick_engine</annotate>' \
  "$work/x/usr/share/polkit-1/actions/org.tarnwick.engine.policy" ||
  fail "the packaged polkit action does not name /usr/bin/Tarnwick_engine"

# --- maintainer scripts ------------------------------------------------------

dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = /etc/default/tarnwick ] || fail "conffiles does not list /etc/default/tarnwick alone"
for s in postinst prerm postrm; do
  [ -x "$work/control/$s" ] || fail "no executable $s"
  sh -n "$work/control/$s" || fail "$s is not valid shell"
done
# The service is left for an administrator to enable.
if grep -nE 'systemctl[^#]*[[:space:]](enable|start)[[:space:]]' "$work/control"/post* "$work/control/prerm"; then
  fail "a maintainer script enables or starts the service"
fi
echo "ok: $(basename "$deb")"
