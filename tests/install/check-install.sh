#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the built tree into a scratch root as /usr, checks the layout and
# the desktop integration files with the freedesktop validators, then starts
# the installed panel offscreen and waits until it has started the installed
# engine on its data folder.
#
# usage: check-install.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail

build=$1
source=$2
work=$3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
root=$work/root

if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "cmake --install failed"
fi

# --- layout ----------------------------------------------------------------

programs=(usr/bin/tarnwick usr/bin/tarnwickctl usr/bin/Tarnwick_engine usr/libexec/tarnwick/tarnwick-apply)
data_files=(
  usr/share/applications/tarnwick.desktop
  usr/share/icons/hicolor/256x256/apps/tarnwick.png
  usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml
  usr/share/polkit-1/actions/org.tarnwick.engine.policy
  usr/lib/systemd/system/tarnwick-engine.service
  usr/share/doc/tarnwick/copyright
  usr/share/doc/tarnwick/examples/tarnwick-forward.conf
  usr/share/doc/tarnwick/examples/tarnwick-central.conf
  usr/share/doc/tarnwick/examples/tarnwick.rules.yml
  etc/default/tarnwick
)
for f in "${programs[@]}"; do
  [ -f "$root/$f" ] && [ -x "$root/$f" ] || fail "$f is not an installed program"
done
for f in "${data_files[@]}"; do
  [ -f "$root/$f" ] || fail "$f is not installed"
  if [ -x "$root/$f" ]; then fail "$f is installed executable"; fi
done
# The product's rules and their licence, readable by all, writable by none
# but the owner.
rules_dir=usr/share/tarnwick/rules
for f in $rules_dir/README.md $rules_dir/sigma/LICENSE $rules_dir/sigma/NOTICE.md \
  usr/share/doc/tarnwick/sigma/LICENSE usr/share/doc/tarnwick/sigma/NOTICE.md; do
  [ -f "$root/$f" ] || fail "$f is not installed"
done
sigma_rules=$(find "$root/$rules_dir/sigma" -name '*.yml' | wc -l)
[ "$sigma_rules" -eq 135 ] || fail "$sigma_rules Sigma rules installed, not 135"
if find "$root/$rules_dir" \( -perm -g+w -o -perm -o+w -o -perm -u+x -type f \) | grep .; then
  fail "rule files writable by others or executable"
fi
# Nothing else: no stray folders in bin/, no test programs, no headers.
unexpected=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort |
  grep -vxF -f <(printf '%s\n' "${programs[@]}" "${data_files[@]}") |
  grep -vE "^$rules_dir/|^usr/share/doc/tarnwick/sigma/" || true)
[ -z "$unexpected" ] || fail "unexpected installed files:"$'\n'"$unexpected"

# The consent prompt and the service name the engine where it was installed.
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/bin/Tarnwick_engine</annotate>' \
  "$root/usr/share/polkit-1/actions/org.tarnwick.engine.policy" ||
  fail "the polkit action does not name /usr/bin/Tarnwick_engine"
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/libexec/tarnwick/tarnwick-apply</annotate>' \
  "$root/usr/share/polkit-1/actions/org.tarnwick.engine.policy" ||
  fail "the polkit action for changes does not name /usr/libexec/tarnwick/tarnwick-apply"
unit=$root/usr/lib/systemd/system/tarnwick-engine.service
grep -qx 'ExecStart=/usr/bin/Tarnwick_engine run $TARNWICK_ENGINE_OPTS' "$unit" ||
  fail "the service does not start /usr/bin/Tarnwick_engine run with the extra options"
grep -qx 'EnvironmentFile=-/etc/default/tarnwick' "$unit" ||
  fail "the service does not read /etc/default/tarnwick"
# Hardened, yet free to watch and act on the whole machine.
for directive in NoNewPrivileges=yes ProtectSystem=full UMask=0077 'CapabilityBoundingSet=CAP_BPF .*CAP_KILL'; do
  grep -qx "$directive" "$unit" || fail "the service lacks $directive"
done
for directive in ProtectHome PrivateTmp PrivateDevices; do
  if grep -q "^$directive=" "$unit"; then fail "the service sets $directive, which would hide what the engine watches"; fi
done

# The options file sets no option by default, and every example in it is a
# command line the engine accepts (options are checked before --help ends it).
defaults=$root/etc/default/tarnwick
[ -z "$(sh -c '. "$1"; printf %s "$TARNWICK_ENGINE_OPTS"' sh "$defaults")" ] ||
  fail "/etc/default/tarnwick sets options"
examples=0
while IFS= read -r line; do
  opts=$(sh -c 'eval "$1"; printf %s "$TARNWICK_ENGINE_OPTS"' sh "$line")
  # shellcheck disable=SC2086 # split into words as systemd splits $TARNWICK_ENGINE_OPTS
  "$root/usr/bin/Tarnwick_engine" run $opts --help >/dev/null 2>"$work/opts.err" ||
    fail "the engine rejects the example options '$opts': $(cat "$work/opts.err")"
  examples=$((examples + 1))
done < <(sed -n 's/^#\(TARNWICK_ENGINE_OPTS=.*\)$/\1/p' "$defaults")
[ "$examples" -ge 2 ] || fail "/etc/default/tarnwick shows no examples"
version=$("$root/usr/bin/Tarnwick_engine" --version | awk '{print $2}')
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml" ||
  fail "the metainfo does not list release $version"
for f in "${data_files[@]}"; do
  case $f in *.png) continue ;; esac
  if grep -nE '@[A-Z_]+@' "$root/$f" || grep -nF -e "$build" -e "$source" "$root/$f"; then
    fail "$f holds a placeholder or a build path"
  fi
done
for f in "${programs[@]}"; do
  if readelf -d "$root/$f" | grep -E 'R(UN)?PATH'; then
    fail "$f keeps a library search path"
  fi
done

# The menu entry starts an installed program and shows an installed icon;
# the metainfo points at the menu entry.
desktop=$root/usr/share/applications/tarnwick.desktop
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_program" ] || fail "Exec=$exec_program is not an installed program"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/256x256/apps/$icon.png" ] || fail "Icon=$icon is not installed"
grep -q '<launchable type="desktop-id">tarnwick.desktop</launchable>' \
  "$root/usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml" || fail "the metainfo launches another entry"

# --- validators --------------------------------------------------------------

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects tarnwick.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml" ||
  fail "appstreamcli rejects the metainfo"
dtd=/usr/share/polkit-1/policyconfig-1.dtd
if command -v xmllint >/dev/null && [ -f "$dtd" ]; then
  xmllint --noout --dtdvalid "$dtd" "$root/usr/share/polkit-1/actions/org.tarnwick.engine.policy" ||
    fail "the polkit action does not follow the polkit DTD"
else
  echo "note: xmllint or the polkit DTD is missing; the action's XML is not validated"
fi
if command -v systemd-analyze >/dev/null; then
  # Verified as it would run from the scratch root, where the engine exists.
  mkdir -p "$work/unit"
  sed "s|=/usr/bin/|=$root/usr/bin/|; s|=-/etc/|=-$root/etc/|" "$root/usr/lib/systemd/system/tarnwick-engine.service" \
    >"$work/unit/tarnwick-engine.service"
  (cd "$work/unit" && systemd-analyze verify ./tarnwick-engine.service) ||
    fail "systemd-analyze rejects tarnwick-engine.service"
else
  echo "note: systemd-analyze is missing; the service unit is not verified"
fi

# --- start at login points at the installed panel ----------------------------

panel_path=$(realpath "$root/usr/bin/tarnwick")
HOME="$work/home" XDG_CONFIG_HOME="$work/config" "$root/usr/bin/tarnwickctl" autostart on >/dev/null ||
  fail "tarnwickctl autostart on failed"
grep -qxF "Exec=\"$panel_path\"" "$work/config/autostart/Tarnwick.desktop" ||
  fail "the start-at-login entry does not start $panel_path"

# --- the installed panel finds its engine -----------------------------------

home=$work/home
data=$work/programdata
stubs=$work/stubs
mkdir -p "$home" "$data/Tarnwick" "$stubs" "$work/run"
chmod 700 "$work/run"
# The engine watches the whole machine; here it only reports.
printf '{\n  "auto_response_enabled": false,\n  "ntfy_topic": ""\n}' >"$data/Tarnwick/Tarnwick.config.json"
# Without root the panel asks pkexec; this one runs the command unasked and
# notes what it was asked to run.
cat >"$stubs/pkexec" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >"$work/pkexec.args"
exec "\$@"
EOF
chmod 755 "$stubs/pkexec"

engine=$(realpath "$root/usr/bin/Tarnwick_engine")
ours() { # pids of engines started from the scratch root
  local pid exe
  for pid in $(pgrep -x Tarnwick_engine || true); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
    [ "$exe" = "$engine" ] && echo "$pid"
  done
  return 0
}
panel=
cleanup() {
  if [ -n "$panel" ]; then kill "$panel" 2>/dev/null || true; fi
  local pids
  pids=$(ours)
  if [ -n "$pids" ]; then kill $pids 2>/dev/null || true; fi
  for _ in $(seq 50); do
    pids=$(ours)
    if [ -z "$pids" ] && { [ -z "$panel" ] || ! kill -0 "$panel" 2>/dev/null; }; then return 0; fi
    sleep 0.1
  done
  if [ -n "$pids" ]; then kill -KILL $pids 2>/dev/null || true; fi
  if [ -n "$panel" ]; then kill -KILL "$panel" 2>/dev/null || true; fi
}
trap cleanup EXIT

env -i HOME="$home" PATH="$stubs:/usr/bin:/bin" ProgramData="$data" XDG_CONFIG_HOME="$home/.config" \
  XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 \
  ${DBUS_SESSION_BUS_ADDRESS:+DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"} \
  "$root/usr/bin/tarnwick" >"$work/panel.log" 2>&1 &
panel=$!

# The panel starts the engine at once when none runs. An engine that another
# test runs at that moment delays it until the watchdog takes over.
found=
for _ in $(seq 900); do
  kill -0 "$panel" 2>/dev/null || { cat "$work/panel.log" >&2; fail "the installed panel exited"; }
  if [ -n "$(ours)" ] && [ -s "$data/Tarnwick/Tarnwick.stats.json" ]; then
    found=yes
    break
  fi
  sleep 0.1
done
if [ -z "$found" ]; then
  cat "$work/panel.log" >&2
  [ -f "$work/pkexec.args" ] && { echo "pkexec was asked to run:" >&2; cat "$work/pkexec.args" >&2; }
  fail "the installed panel did not start the installed engine on its data folder"
fi
kill -0 "$panel" 2>/dev/null || { cat "$work/panel.log" >&2; fail "the installed panel exited"; }

# A QML module, a plugin or an image the installation lacks shows here.
if grep -nE 'is not installed|Cannot load library|Could not (find|load) the Qt platform plugin|assets/|No such file' \
  "$work/panel.log"; then
  fail "the installed panel misses a part of its installation"
fi
echo "ok: layout, validators, and the installed panel ran $engine"
