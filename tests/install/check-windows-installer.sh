#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the NSIS installer from a Windows build tree, installs it silently
# under Wine into a fresh prefix, runs the installed tarnwickctl against a
# data folder under %ProgramData%\Tarnwick written here, checks its answer,
# starts the engine's service and sees it write there, and uninstalls.
#   check-windows-installer.sh <build dir> <source dir> <work dir> <version>
# The installed programs run without the build's DLL search path, so a DLL,
# plugin or module the installer lacks fails the run.
set -euo pipefail
build="$1"
source="$2"
work="$3"
version="$4"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/package"
cpack -G NSIS --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack could not build the installer"; }
installer="$work/package/Tarnwick-$version-win64.exe"
[ -f "$installer" ] || fail "no $installer"

export WINEPREFIX="$work/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
# Every Wine process of this prefix has ended (the server leaves last).
settle() {
  timeout 300 "$wineserver" -w || fail "Wine processes still running after 300 s"
}
trap '"$wineserver" -k 2>/dev/null || true' EXIT

"$wine" wineboot --init </dev/null >"$work/wineboot.log" 2>&1 || true
settle
drive="$WINEPREFIX/drive_c"
target="$drive/Program Files/Tarnwick"

# Silent install into the usual folder (/D= must come last, unquoted).
"$wine" "$installer" /S '/D=C:\Program Files\Tarnwick' </dev/null >"$work/install.log" 2>&1 \
  || fail "the installer failed"
settle
for file in tarnwick.exe tarnwickctl.exe Tarnwick_engine.exe Uninstall.exe qt.conf Qt6Core.dll Qt6Quick.dll libstdc++-6.dll \
  libwinpthread-1.dll plugins/platforms/qwindows.dll qml/QtQuick/Controls/Basic/qmldir; do
  [ -f "$target/$file" ] || fail "not installed: $file"
done
shortcut="$(find "$drive" -path '*Start Menu*' -iname 'Tarnwick.lnk' | head -n 1)"
[ -n "$shortcut" ] || fail "no Start-menu entry"

# The engine's service: registered to start automatically ("Start"=2) with
# the installed engine's service command line.
service_key='[System\\CurrentControlSet\\Services\\TarnwickEngine]'
service_entry() {
  key="$service_key" awk 'index($0, ENVIRON["key"]) == 1 { found = 1; next } /^\[/ { found = 0 } found' \
    "$WINEPREFIX/system.reg"
}
service_entry | grep -qx '"Start"=dword:00000002' || fail "the service is not set to start automatically: $(service_entry)"
service_entry | grep -qiF 'Tarnwick_engine.exe\" service' || fail "the service runs something else: $(service_entry)"
# Started by the service manager, the engine takes the data folder's lock
# and writes its stats there. Wine's service manager starts every service
# set to start automatically when it starts, so net start may find ours
# running already and fail; what the engine writes decides.
data="$drive/ProgramData/Tarnwick"
rm -f "$data/Tarnwick.stats.json"
"$wine" net start TarnwickEngine </dev/null >"$work/service.log" 2>&1 || true
engine_wrote() {
  [ -s "$data/Tarnwick.engine.lock" ] && [ -s "$data/Tarnwick.stats.json" ]
}
for _ in $(seq 600); do
  engine_wrote && break
  sleep 0.1
done
engine_wrote || fail "the service's engine took no lock or wrote no stats within 60 s: $(cat "$work/service.log")"
# From here on the engine would rewrite what this test writes, and Wine
# would start it again with every program run below: the service is
# stopped and left to be started by hand.
"$wine" net stop TarnwickEngine </dev/null >>"$work/service.log" 2>&1 || fail "the service did not stop: $(cat "$work/service.log")"
"$wine" reg add 'HKLM\System\CurrentControlSet\Services\TarnwickEngine' /v Start /t REG_DWORD /d 3 /f \
  </dev/null >>"$work/service.log" 2>&1 || fail "cannot set the service to start by hand"
settle

# The data folder the installed programs read: %ProgramData%\Tarnwick.
mkdir -p "$data/quarantine"
now="$(date +%s)"
printf '{"ts_unix":%s,"source":"Network","severity":"critical","title":"Reverse shell","pid":4120}\n' \
  "$((now - 1))" >"$data/Tarnwick.log.jsonl"
printf '{"total_alerts":42,"actions":7,"uptime_secs":7500,"peak_risk":72}' >"$data/Tarnwick.stats.json"
printf '{"conns":[{"pid":4120,"image":"nc.exe","remote_addr":"203.0.113.7","remote_port":4444,"state":"ESTABLISHED","flag":"shell"}]}' \
  >"$data/Tarnwick.conns.json"
printf '{"id":"q1","original_path":"C:\\\\Users\\\\ada\\\\miner.exe","reason":"miner","ts_unix":1000,"size":3}' \
  >"$data/quarantine/q1.json"
printf 'abc' >"$data/quarantine/q1.bin"

"$wine" "C:\\Program Files\\Tarnwick\\tarnwickctl.exe" status --json </dev/null >"$work/status.json" 2>"$work/status.err" \
  || { cat "$work/status.err" >&2; fail "the installed tarnwickctl failed"; }
settle
python3 - "$work/status.json" <<'EOF' || fail "unexpected status: $(cat "$work/status.json")"
import json, sys
raw = open(sys.argv[1], "rb").read()
assert raw.endswith(b"}\n") and b"\r" not in raw, raw
status = json.loads(raw)
expected = {"files_present": True, "threats_today": 1, "worst_recent": "critical", "total_alerts": 42,
            "actions": 7, "uptime_secs": 7500, "uptime_label": "2h 5m", "peak_risk": 72,
            "quarantine_count": 1, "connections": 1, "suspicious_connections": 1,
            "engine_running": False}
for key, value in expected.items():
    assert status.get(key) == value, (key, status.get(key), value)
EOF

# Silent uninstall; the uninstaller runs a copy of itself and returns at once.
"$wine" "C:\\Program Files\\Tarnwick\\Uninstall.exe" /S </dev/null >"$work/uninstall.log" 2>&1 \
  || fail "the uninstaller failed"
settle
[ ! -e "$target/tarnwick.exe" ] || fail "the panel is still installed"
[ ! -e "$target/Qt6Core.dll" ] || fail "the Qt DLLs are still installed"
[ ! -e "$target" ] || fail "the installation folder is still there: $(ls -A "$target")"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
[ -z "$(service_entry)" ] || fail "the service is still registered"
# What the user's engine wrote stays.
[ -f "$data/Tarnwick.log.jsonl" ] || fail "the uninstaller removed the data folder"
echo "installed, answered status --json and uninstalled: $installer"
