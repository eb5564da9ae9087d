#!/usr/bin/env bash
# The real menu under its own Xvfb: milliseconds from the start to the first
# drawn frame (the window's top no longer black), then the idle title's
# processor share over a few seconds (100 % is one core).
#
#   bench/menu_window/menu_start_idle.sh [build-dir] [idle-seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
idle=${2:-10}
for t in Xvfb xdotool import; do command -v $t > /dev/null || { echo "menu bench: $t is missing" >&2; exit 1; }; done
work=$(mktemp -d)
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 2> "$work/xvfb.err" &
xvfb=$!
trap 'kill $menu $xvfb 2> /dev/null || true; wait 2> /dev/null || true; rm -rf "$work"' EXIT
menu=
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
display=":$(head -1 "$work/display")"
start=$(date +%s%N)
env -i DISPLAY="$display" HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" PATH=/usr/bin:/bin \
  LANG=C.UTF-8 OXBOW_AUDIO=0 SDL_AUDIODRIVER=dummy "$build/bin/tova" --use-rom "$build/roms/demo.gba" > "$work/menu.log" 2>&1 &
menu=$!
drawn=
for _ in $(seq 600); do
  DISPLAY=$display import -window root -crop 80x40+600+40 -depth 8 txt:"$work/top.txt" 2> /dev/null || true
  if [[ -s $work/top.txt ]] && tail -n +2 "$work/top.txt" | grep -v '#000000' > /dev/null; then
    drawn=$(date +%s%N)
    break
  fi
  sleep 0.02
done
[[ -n $drawn ]] || { echo "menu bench: no frame drawn" >&2; cat "$work/menu.log" >&2; exit 1; }
echo "first frame: $(( (drawn - start) / 1000000 )) ms after the start"
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$menu/stat"; }
sleep 1
a=$(cpu); sleep "$idle"; b=$(cpu)
echo "idle title: $(( (b - a) * 100 / ticks / idle )) % of one core over ${idle} s"
