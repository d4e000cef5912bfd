#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Regenerates docs/images/unit.png: the control unit on a virtual X screen, its
# monitor showing the demo night street in the final picture.
#
#   tests/panel_e2e/screenshot.sh [BUILD_DIR] [OUT.png] [-- dovedadi panel options...]
#
# BUILD_DIR defaults to build/ (it needs bin/dovedadi, bin/panel_scene and the
# bundle); OUT defaults to docs/images/unit.png. Needs Xvfb, xdotool and ImageMagick.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
out=${2:-$root/docs/images/unit.png}
shift $(($# < 2 ? $# : 2))
[[ ${1:-} == -- ]] && shift
settings=("$@")
[[ ${#settings[@]} -gt 0 ]] || settings=(--set stock="250D Day" --set flare=0.8)

tool=$build/bin/dovedadi
scene=$build/bin/panel_scene
bundle=$build/Dovedadi.ofx.bundle
for f in "$tool" "$scene"; do
  [[ -x $f ]] || { echo "screenshot.sh: $f is missing; build first" >&2; exit 1; }
done
[[ -d $bundle ]] || { echo "screenshot.sh: no bundle at $bundle" >&2; exit 1; }
for t in Xvfb xdotool import; do
  command -v "$t" >/dev/null || { echo "screenshot.sh: needs $t" >&2; exit 1; }
done

tmp=$(mktemp -d)
xvfb=""
panel=""
cleanup() {
  [[ -n $panel ]] && kill "$panel" 2>/dev/null || true
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
waitfor() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$tmp/display" </dev/null >/dev/null 2>&1 &
xvfb=$!
waitfor 30 grep -qs . "$tmp/display" || { echo "screenshot.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"
unset WAYLAND_DISPLAY

"$scene" "$tmp/scene.exr" 1024 576

# The unit logs "monitor final ..." when a final picture reaches the screen, here in
# a log of this run's own.
log=$tmp/unit.log
"$tool" panel "$tmp/scene.exr" --plugin "$bundle" --log "$log" "${settings[@]}" >"$tmp/out.txt" 2>"$tmp/err.txt" &
panel=$!

window=""
findwindow() { window=$(xdotool search --onlyvisible --pid "$panel" 2>/dev/null | head -n1); [[ -n $window ]]; }
waitfor 60 findwindow || { echo "screenshot.sh: the unit did not open:" >&2; cat "$tmp/err.txt" >&2; exit 1; }
finalshown() { grep -q "monitor final" "$log" 2>/dev/null; }
if ! waitfor 120 finalshown; then
  echo "screenshot.sh: no final picture in $log; taking the window as it is" >&2
fi
# The picture is painted on the unit's next pass after its delivery.
sleep 0.5

mkdir -p "$(dirname "$out")"
# No metadata (dates) in the committed file, so it changes only with the picture.
import -window "$window" -strip "$out"
xdotool mousemove --window "$window" 100 100 key Escape
waitfor 30 bash -c "! kill -0 $panel 2>/dev/null" || true
wait "$panel" || true
panel=""
echo "$out"
