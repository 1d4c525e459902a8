#!/usr/bin/env bash
# Measures the tray application on a replayed machine under Xvfb with trayer:
# resident memory with the popover closed and open, CPU time over 60 s with the
# popover closed and six readings pinned (at 1 s and at 3 s), and the time from
# a click on the icon to the popover on screen.
#
#   tests/shell/tray/tray-benchmark.sh BUILD_DIR [SAMPLE] [SECONDS]
#
# Build BUILD_DIR as RelWithDebInfo for figures worth quoting.
set -euo pipefail
build=${1:?build directory}
sample=${2:-$(dirname "$0")/../../../resources/samples/intel-mac.smcdump}
seconds=${3:-60}
kelvane=$build/shell/kelvane
[ -x "$kelvane" ] || { echo "no $kelvane" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")
export HOME=$work XDG_CONFIG_HOME=$work/config DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY XDG_SESSION_TYPE

trayer --edge top --align right --widthtype request --height 22 --SetDockType false --SetPartialStrut false \
  >/dev/null 2>&1 &
pids+=($!)
sleep 1

"$kelvane" --smc-dump "$sample" >/dev/null 2>&1 &
app=$!
pids+=($app)

rss_mb() { awk '/VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$app/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app/stat"; }
icon_centre() {
  # The embedded icon: our window inside trayer's panel, "WxH+x+y  +X+Y" in the tree.
  xwininfo -root -tree | awk '/\("kelvane" "Kelvane"\)/ && $0 !~ /462x/ {
    split($(NF-1), g, /[x+]/); split($NF, a, /\+/); print a[2] + int(g[1] / 2), a[3] + int(g[2] / 2); exit }'
}
popover_shown() { xwininfo -root -children | grep -q '"Kelvane": ("kelvane" "Kelvane")  462x'; }

sleep 5
read -r ix iy < <(icon_centre)
echo "resident memory, popover closed: $(rss_mb) MB"

# Once open and closed before measuring: the first opening also loads the panel's fonts and images.
xdotool mousemove "$ix" "$iy" click 1
sleep 2
xdotool mousemove 100 900 click 1
sleep 1

start=$(date +%s%N)
xdotool mousemove "$ix" "$iy" click 1
until popover_shown; do sleep 0.002; done
end=$(date +%s%N)
echo "click to popover on screen: $(( (end - start) / 1000000 )) ms (xwininfo polling included)"
sleep 2
echo "resident memory, popover open: $(rss_mb) MB"

# Fast (1 s) on, then pin six readings (the first six rows of the first section) and close
# the popover. The popover hangs under the icon, 462 wide, kept on screen.
px=$(( ix - 231 < 1280 - 462 ? ix - 231 : 1280 - 462 ))
py=$(( iy + 11 ))
xdotool mousemove $(( px + 127 )) $(( py + 639 )) click 1
sleep 1
for row in 0 1 2 3 4 5; do
  xdotool mousemove $(( px + 120 )) $(( py + 136 + 46 * row )) click --repeat 2 --delay 60 1
  sleep 0.6
done
xdotool mousemove 100 900 click 1
sleep 2

measure() {
  local before after hz
  hz=$(getconf CLK_TCK)
  before=$(cpu_ticks)
  sleep "$seconds"
  after=$(cpu_ticks)
  awk -v t=$(( after - before )) -v hz="$hz" -v s="$seconds" \
    'BEGIN { printf "%.2f s of CPU in %d s (%.3f %% of one core)\n", t / hz, s, 100 * t / hz / s }'
}
echo -n "popover closed, six pinned, 1 s sampling: "
measure

# Back to 3 s: open, untick Fast, close.
xdotool mousemove "$ix" "$iy" click 1
sleep 1
xdotool mousemove $(( px + 127 )) $(( py + 639 )) click 1
sleep 0.5
xdotool mousemove 100 900 click 1
sleep 2
echo -n "popover closed, six pinned, 3 s sampling: "
measure
echo "resident memory at the end, popover closed: $(rss_mb) MB"
