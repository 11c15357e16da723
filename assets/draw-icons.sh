#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Draws the tray images and the product icon with ImageMagick: a shield,
# green with a check mark while protected, grey and struck through while
# protection is off, red with an exclamation mark on a threat. The three
# differ in shape as well as colour, so they read apart without colour too.
# Run it again after changing the shapes; the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")"

# A shield on a 64 x 64 canvas: flat top with rounded shoulders, point at the bottom.
SHIELD="path 'M32,4 C24,9 15,11 8,11 L8,30 C8,45 18,55 32,61 C46,55 56,45 56,30 L56,11 C49,11 40,9 32,4 Z'"
CHECK="stroke-linecap round stroke-linejoin round polyline 20,33 28,41 44,23"

draw() { # out size fill mark
  local out=$1 size=$2 fill=$3 mark=$4
  convert -size 64x64 xc:none \
    -fill "$fill" -stroke '#0A0A0B' -strokewidth 2 -draw "$SHIELD" \
    -fill none -stroke white -strokewidth 6 -draw "$mark" \
    -resize "${size}x${size}" -strip "PNG32:$out"
}

draw_alert() { # out size [fill]
  local out=$1 size=$2 fill=${3:-#FF3B30}
  convert -size 64x64 xc:none \
    -fill "$fill" -stroke '#0A0A0B' -strokewidth 2 -draw "$SHIELD" \
    -fill none -stroke white -strokewidth 7 -draw "line 32,17 32,37" \
    -fill white -stroke none -draw "circle 32,47 32,51" \
    -resize "${size}x${size}" -strip "PNG32:$out"
}

draw_off() { # out size: a hollow grey shield crossed by a slash
  local out=$1 size=$2
  convert -size 64x64 xc:none \
    -fill '#8E8E93' -stroke '#0A0A0B' -strokewidth 2 -draw "$SHIELD" \
    -fill none -stroke '#0A0A0B' -strokewidth 12 -draw "line 10,58 54,8" \
    -fill none -stroke white -strokewidth 6 -draw "line 12,56 52,10" \
    -resize "${size}x${size}" -strip "PNG32:$out"
}

draw tray_ok.png 32 '#34C759' "$CHECK"
draw_alert tray_alert.png 32
draw_off tray_off.png 32
# The images of threat notifications: red for critical, orange for high.
draw_alert notify_critical.png 64
draw_alert notify_high.png 64 '#FF8800'
draw tarnwick.png 256 '#34C759' "$CHECK"
