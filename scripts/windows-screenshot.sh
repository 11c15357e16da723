#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Windows installer under Wine in a fresh prefix, gives the
# panel the screenshot test's data folder (its findings moved to the last
# hours, so they count as recent), starts the installed tarnwick.exe on the
# X display in DISPLAY (an Xvfb of your own: Wine's X11 driver draws there)
# and saves a picture of the panel's window once the dashboard is drawn.
#   DISPLAY=:N scripts/windows-screenshot.sh <Tarnwick-…-win64.exe> <out.png>
# Needs the toolchain script's Wine and ImageMagick's import.
set -euo pipefail
installer="$(realpath "$1")"
out="$2"
source="$(cd "$(dirname "$0")/.." && pwd)"
[ -n "${DISPLAY:-}" ] || { echo "DISPLAY names no X server" >&2; exit 1; }

work="$(mktemp -d)"
export WINEPREFIX="$work/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
timeout 300 "$wineserver" -w
cp "$installer" "$WINEPREFIX/drive_c/setup.exe"
"$wine" 'C:\setup.exe' /S </dev/null >/dev/null 2>&1
timeout 300 "$wineserver" -w

data="$WINEPREFIX/drive_c/ProgramData/Tarnwick"
mkdir -p "$data"
cp -r "$source/tests/data/screens/quarantine" "$source/tests/data/screens/Tarnwick.stats.json" \
  "$source/tests/data/screens/Tarnwick.conns.json" "$data/"
cp "$source/tests/data/screens/configs/enterprise.json" "$data/Tarnwick.config.json"
python3 - "$source/tests/data/screens/Tarnwick.log.jsonl" "$data/Tarnwick.log.jsonl" <<'EOF'
import json, sys, time
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
shift = int(time.time()) - 300 - max(l["ts_unix"] for l in lines)
with open(sys.argv[2], "w", encoding="utf-8") as out:
    for l in lines:
        l["ts_unix"] += shift
        out.write(json.dumps(l, ensure_ascii=False) + "\n")
EOF

"$wine" 'C:\Program Files\Tarnwick\tarnwick.exe' </dev/null >/dev/null 2>&1 &
# Drawn once the screen holds many colours; at most a minute.
for _ in $(seq 1 30); do
  sleep 2
  import -window root "$out"
  colours="$(convert "$out" -format %k info:)"
  if [ "$colours" -gt 200 ]; then
    sleep 3 # let the first refresh settle
    # The panel's window alone (its title); the whole screen if not found.
    import -window Tarnwick "$out" 2>/dev/null || import -window root "$out"
    echo "saved $out"
    exit 0
  fi
done
echo "the panel drew nothing within a minute" >&2
exit 1
